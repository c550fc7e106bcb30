# Board build: module code compiled by clang for the firmware's processors and linked by lld-link
# into UEFI images. Included by Platform.cmake when PLATFORM_BUILD is "board".
#
# Targets
#   platform_board_library(<lib> <arch> <sources>)   (called by platform_library)
#     <lib>_x64     OBJECT library compiled for x64    (ARCH x64 or both)
#     <lib>_ia32    OBJECT library compiled for IA-32  (ARCH ia32 or both)
#   platform_board_module(<mod> <kind> <entry> <sources> <libraries>)   (called by platform_module)
#     <mod>         OBJECT library of the module's own sources, compiled for the module's processor.
#                   Like the host build's <mod> target it accepts target_compile_definitions,
#                   target_include_directories and target_compile_options.
#     <mod>_image   the image, built by default:
#                     dxe, smm: images/<mod>.efi, x64 PE32+, EFI boot service driver
#                     pei:      images/<mod>.te, IA-32 TE converted by pe2te from <mod>.efi (PE32,
#                               kept in the module's build directory)
#     <mod>_ffs     images/<mod>.ffs, the module's firmware file (cmake/FirmwareFiles.cmake)
#     test BoardImage.<mod>   checks the image's headers (cmake/CheckBoardImage.cmake)
#
# Linking: the module's objects, then the objects of every library in LIBRARIES plus
# LowLevelCompilerSupport and LowLevelBoardSeam, all for the module's processor. The library
# objects go to the linker as a lazy group (/start-lib ... /end-lib), so only the objects the
# module reaches end up in the image, as with static libraries.

include(${CMAKE_CURRENT_LIST_DIR}/FirmwareFiles.cmake)

find_program(PLATFORM_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)
find_program(PLATFORM_LLVM_READOBJ NAMES llvm-readobj llvm-readobj-14 REQUIRED)

# Freestanding code built for size: one section per function and object so that the linker drops
# what nothing reaches, no stack probes (there is no __chkstk), no C library headers.
set(PLATFORM_BOARD_FLAGS
  ${PLATFORM_MODULE_COMMON_FLAGS} -nostdlibinc -mno-stack-arg-probe -Os -ffunction-sections -fdata-sections)
set(PLATFORM_BOARD_CXX_FLAGS -Werror=global-constructors)

function(_platform_board_compile target arch)
  if(arch STREQUAL "x64")
    set(arch_flags --target=x86_64-unknown-windows-msvc -mno-red-zone)
  elseif(arch STREQUAL "ia32")
    # PEI code may run before the earlier phase has enabled SSE: keep to general registers.
    set(arch_flags --target=i686-unknown-windows-msvc -mno-mmx -mno-sse)
  else()
    message(FATAL_ERROR "${target}: unknown processor '${arch}' (x64 or ia32)")
  endif()
  target_compile_options(${target} PRIVATE ${arch_flags}
    "$<$<COMPILE_LANGUAGE:C,CXX>:${PLATFORM_BOARD_FLAGS}>"
    "$<$<COMPILE_LANGUAGE:CXX>:${PLATFORM_BOARD_CXX_FLAGS}>")
  target_compile_definitions(${target} PRIVATE PLATFORM_BOARD_BUILD=1)
  target_include_directories(${target} PRIVATE ${PLATFORM_MODULE_INCLUDE_DIRS})
endfunction()

function(platform_board_library name arch sources)
  if(arch STREQUAL "both")
    set(arches x64 ia32)
  else()
    set(arches ${arch})
  endif()
  foreach(a IN LISTS arches)
    add_library(${name}_${a} OBJECT ${sources})
    _platform_board_compile(${name}_${a} ${a})
  endforeach()
endfunction()

function(platform_board_module name kind entry sources libraries)
  if(kind STREQUAL "dxe" OR kind STREQUAL "smm")
    set(arch x64)
    set(link_flags /machine:x64)
  elseif(kind STREQUAL "pei")
    set(arch ia32)
    # No SEH tables: firmware images carry no exception handling.
    set(link_flags /machine:x86 /safeseh:no)
  else()
    message(FATAL_ERROR "${name}: KIND must be pei, dxe or smm, not '${kind}'")
  endif()
  if(NOT entry)
    message(FATAL_ERROR "${name}: ENTRY (the entry point symbol) is required")
  endif()

  if(kind STREQUAL "smm")
    # SMRAM pages get per-section protection only when sections are page aligned: keep the
    # linker's default section alignment (4096, file alignment 512).
  else()
    # Small images: sections packed at 32 bytes, laid out in the file as in memory (which the PEI
    # module, executed in place, needs). lld-link warns about sub-page alignment unless /driver is
    # given; /driver changes nothing else in an EFI image.
    list(APPEND link_flags /align:32 /filealign:32 /driver)
  endif()
  list(APPEND link_flags
    /nologo /nodefaultlib /subsystem:efi_boot_service_driver /entry:${entry}
    /dynamicbase /fixed:no /opt:ref /opt:icf /timestamp:0
    /map:${CMAKE_CURRENT_BINARY_DIR}/${name}.map)

  add_library(${name} OBJECT ${sources})
  _platform_board_compile(${name} ${arch})
  target_include_directories(${name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")

  set(library_objects)
  set(library_targets)
  foreach(lib IN LISTS libraries ITEMS LowLevelCompilerSupport LowLevelBoardSeam)
    if(NOT TARGET ${lib}_${arch})
      message(FATAL_ERROR "${name}: library ${lib} has no ${arch} build (platform_library(${lib} ARCH ...) before the module)")
    endif()
    list(APPEND library_targets ${lib}_${arch})
    list(APPEND library_objects "$<TARGET_OBJECTS:${lib}_${arch}>")
  endforeach()

  if(kind STREQUAL "pei")
    set(linked "${CMAKE_CURRENT_BINARY_DIR}/${name}.efi")
    set(image "${PLATFORM_IMAGE_DIR}/${name}.te")
  else()
    set(linked "${PLATFORM_IMAGE_DIR}/${name}.efi")
    set(image "${linked}")
  endif()
  add_custom_command(OUTPUT "${linked}"
    COMMAND "${PLATFORM_LLD_LINK}" ${link_flags} "/out:${linked}"
            "$<TARGET_OBJECTS:${name}>" /start-lib ${library_objects} /end-lib
    DEPENDS ${name} ${library_targets} "$<TARGET_OBJECTS:${name}>" ${library_objects}
    COMMENT "Linking ${kind} image ${name}"
    COMMAND_EXPAND_LISTS VERBATIM)
  if(kind STREQUAL "pei")
    # Executed in place from flash: pe2te refuses a writable section or a section whose file
    # offset differs from its address, so such an image fails the build.
    add_custom_command(OUTPUT "${image}"
      COMMAND pe2te --execute-in-place "${linked}" "${image}"
      DEPENDS "${linked}" pe2te
      COMMENT "Converting ${name} to TE"
      VERBATIM)
  endif()
  add_custom_target(${name}_image ALL DEPENDS "${image}")
  platform_firmware_file(${name} "${image}")

  add_test(NAME BoardImage.${name}
    COMMAND "${CMAKE_COMMAND}" -DKIND=${kind} -DIMAGE=${image} -DLINKED=${linked}
            -DREADOBJ=${PLATFORM_LLVM_READOBJ} -DIMAGEINFO=$<TARGET_FILE:imageinfo>
            -DRELOCATIONS=${PLATFORM_IMAGE_RELOCATIONS}
            -P "${CMAKE_SOURCE_DIR}/cmake/CheckBoardImage.cmake")
endfunction()
