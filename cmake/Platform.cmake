# Helpers that build one set of module sources two ways.
#
#   platform_library(<name> SOURCES <files...> [ARCH x64|ia32|both])
#       Module-side library code. Host: a static PIC library built freestanding (also linked by tests).
#       Board: object libraries compiled for the requested processor(s).
#   platform_module(<name> KIND pei|dxe|smm ENTRY <symbol> SOURCES <files...> LIBRARIES <libs...>)
#       A module image. Host: images/<name>.so. Board: images/<name>.efi (x64) or images/<name>.te (IA-32).
#
# Module code is freestanding C++: no exceptions, no RTTI, no standard library, no global constructors.

set(PLATFORM_MODULE_INCLUDE_DIRS
  "${CMAKE_SOURCE_DIR}/Library/LowLevel/Include"
  "${CMAKE_SOURCE_DIR}/Library/DebugPrint/Include"
  "${CMAKE_SOURCE_DIR}/Library/HeapList/Include"
  "${CMAKE_SOURCE_DIR}/Library/S3Save/Include")

set(PLATFORM_MODULE_COMMON_FLAGS
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-stack-protector
  -fno-common -Wall -Wextra -Werror=return-type)

set(PLATFORM_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

# The libFuzzer harnesses (preset `fuzz`, clang): module code gets the fuzzer's coverage
# instrumentation, and cmake/Fuzzers.cmake adds one executable per harness.
option(PLATFORM_FUZZ "Build the libFuzzer harnesses (clang, with PLATFORM_SANITIZE)" OFF)
option(PLATFORM_COVERAGE "Build the host side with line coverage of the module code (g++)" OFF)
if(PLATFORM_FUZZ AND NOT (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND PLATFORM_SANITIZE))
  message(FATAL_ERROR "PLATFORM_FUZZ needs clang and PLATFORM_SANITIZE (use the fuzz preset)")
endif()

if(PLATFORM_BUILD STREQUAL "host")
  # Host module code: the Microsoft x64 convention on every EFIAPI function (ms_abi), position
  # independent so each module can be its own shared object, unwind tables so that a halted machine
  # can abandon module frames, and no hidden calls into a C library.
  set(PLATFORM_HOST_MODULE_FLAGS ${PLATFORM_MODULE_COMMON_FLAGS} -fPIC -fvisibility=hidden
      -funwind-tables -fasynchronous-unwind-tables)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND PLATFORM_HOST_MODULE_FLAGS -fno-tree-loop-distribute-patterns)
  endif()
  # No sibling calls: every firmware service call leaves a return address inside the calling
  # image, which is how the emulator names the caller ("PlatformDxe+0x1234").
  list(APPEND PLATFORM_HOST_MODULE_FLAGS -fno-optimize-sibling-calls)
  if(PLATFORM_SANITIZE)
    list(APPEND PLATFORM_HOST_MODULE_FLAGS ${PLATFORM_SANITIZE_FLAGS})
    add_compile_options(${PLATFORM_SANITIZE_FLAGS})
    add_link_options(-fsanitize=address,undefined)
  endif()
  if(PLATFORM_FUZZ)
    list(APPEND PLATFORM_HOST_MODULE_FLAGS -fsanitize=fuzzer-no-link)
  endif()
  # Coverage (preset `coverage`, g++): module code counts its lines; each module image carries its
  # own copy of the coverage runtime and writes its counts when it is unloaded.
  if(PLATFORM_COVERAGE)
    list(APPEND PLATFORM_HOST_MODULE_FLAGS --coverage)
    add_link_options(--coverage)
  endif()
endif()

function(platform_library name)
  cmake_parse_arguments(PL "" "ARCH" "SOURCES" ${ARGN})
  if(NOT PL_ARCH)
    set(PL_ARCH x64)
  endif()
  if(PLATFORM_BUILD STREQUAL "host")
    add_library(${name} STATIC ${PL_SOURCES})
    target_include_directories(${name} PUBLIC ${PLATFORM_MODULE_INCLUDE_DIRS})
    target_compile_options(${name} PRIVATE ${PLATFORM_HOST_MODULE_FLAGS})
    target_compile_definitions(${name} PUBLIC PLATFORM_HOST_BUILD=1)
  else()
    platform_board_library(${name} "${PL_ARCH}" "${PL_SOURCES}")
  endif()
endfunction()

function(platform_module name)
  cmake_parse_arguments(PM "" "KIND;ENTRY" "SOURCES;LIBRARIES" ${ARGN})
  if(PLATFORM_BUILD STREQUAL "host")
    add_library(${name} SHARED ${PM_SOURCES})
    target_include_directories(${name} PRIVATE ${PLATFORM_MODULE_INCLUDE_DIRS} "${CMAKE_CURRENT_SOURCE_DIR}")
    target_compile_options(${name} PRIVATE ${PLATFORM_HOST_MODULE_FLAGS})
    target_compile_definitions(${name} PRIVATE PLATFORM_HOST_BUILD=1)
    # Each module links its own copy of every library (and so its own library globals).
    target_link_libraries(${name} PRIVATE -Wl,--whole-archive LowLevelCompilerSupport -Wl,--no-whole-archive
                          ${PM_LIBRARIES} LowLevelHostSeam)
    set(link_opts -nostdlib -Wl,-Bsymbolic -Wl,--no-undefined)
    if(PLATFORM_SANITIZE)
      # The sanitizer runtime lives in the emulator's process; the module resolves it from there.
      set(link_opts -nostdlib -Wl,-Bsymbolic)
    endif()
    if(PLATFORM_COVERAGE)
      # Each image links its own coverage runtime; the C library it needs comes from the process.
      set(link_opts -nostdlib -Wl,-Bsymbolic)
      target_link_libraries(${name} PRIVATE gcov)
    endif()
    target_link_options(${name} PRIVATE ${link_opts})
    set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY "${PLATFORM_IMAGE_DIR}")
    # Constant-initialised globals only: a module image must not carry constructors (the sanitizer
    # and coverage builds add their own instrumentation constructors, so the check runs on the
    # plain host build).
    if(NOT PLATFORM_SANITIZE AND NOT PLATFORM_COVERAGE)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DIMAGE=$<TARGET_FILE:${name}> -P "${CMAKE_SOURCE_DIR}/cmake/CheckNoConstructors.cmake"
      VERBATIM)
    endif()
    set_property(GLOBAL APPEND PROPERTY PLATFORM_HOST_IMAGES ${name})
  else()
    platform_board_module(${name} "${PM_KIND}" "${PM_ENTRY}" "${PM_SOURCES}" "${PM_LIBRARIES}")
  endif()
endfunction()

if(PLATFORM_BUILD STREQUAL "board")
  include(cmake/Board.cmake)
endif()

if(PLATFORM_FUZZ)
  include(cmake/Fuzzers.cmake)
endif()
