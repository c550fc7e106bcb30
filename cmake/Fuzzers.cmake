# The libFuzzer harnesses (preset `fuzz`). Each harness sits next to the code it drives, in a Fuzz/
# folder with its seed corpus (<Name>Corpus/); it links that code statically with whatever
# stand-ins it needs. Built by the `fuzzers` target into bin/fuzz/, where fuzzers.txt lists each
# harness with its corpus for scripts/fuzz.sh.
#
#   platform_fuzzer(<name> SOURCES <files...> CORPUS <dir> [LIBRARIES <libs...>] [INCLUDES <dirs...>])

add_custom_target(fuzzers)
set(PLATFORM_FUZZ_DIR "${PLATFORM_BIN_DIR}/fuzz")
set(PLATFORM_FUZZ_LIST "${PLATFORM_FUZZ_DIR}/fuzzers.txt")
file(MAKE_DIRECTORY "${PLATFORM_FUZZ_DIR}")
file(WRITE "${PLATFORM_FUZZ_LIST}" "")

function(platform_fuzzer name)
  cmake_parse_arguments(PF "" "CORPUS" "SOURCES;LIBRARIES;INCLUDES" ${ARGN})
  add_executable(${name} ${PF_SOURCES})
  target_include_directories(${name} PRIVATE ${PLATFORM_MODULE_INCLUDE_DIRS} ${PF_INCLUDES})
  target_compile_definitions(${name} PRIVATE PLATFORM_HOST_BUILD=1)
  target_link_libraries(${name} PRIVATE ${PF_LIBRARIES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer -Wall -Wextra)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PLATFORM_FUZZ_DIR}")
  add_dependencies(fuzzers ${name})
  file(APPEND "${PLATFORM_FUZZ_LIST}" "${name} ${PF_CORPUS}\n")
endfunction()

# The format engine: format bytes, argument slots, buffer size and mode bits.
platform_fuzzer(FormatFuzz
  SOURCES "${CMAKE_SOURCE_DIR}/Library/DebugPrint/Fuzz/FormatFuzz.cpp"
  CORPUS "${CMAKE_SOURCE_DIR}/Library/DebugPrint/Fuzz/FormatCorpus"
  LIBRARIES DebugPrint LowLevel)

# The stand-in firmware the harnesses run against (host-heap pool, recording seam).
add_library(FuzzFirmware STATIC "${CMAKE_SOURCE_DIR}/Emulator/Fuzz/FuzzFirmware.cpp")
target_include_directories(FuzzFirmware PUBLIC ${PLATFORM_MODULE_INCLUDE_DIRS} "${CMAKE_SOURCE_DIR}/Emulator"
                           "${CMAKE_SOURCE_DIR}/Library/LowLevel/Seam")
target_compile_definitions(FuzzFirmware PUBLIC PLATFORM_HOST_BUILD=1)
target_compile_options(FuzzFirmware PRIVATE -Wall -Wextra)
target_link_libraries(FuzzFirmware PUBLIC LowLevelModuleGlobals LowLevelHostSeam)

# The early-heap hand-off: raw HOB lists through the import, then lookups.
platform_fuzzer(HobImportFuzz
  SOURCES "${CMAKE_SOURCE_DIR}/Library/HeapList/Fuzz/HobImportFuzz.cpp"
  CORPUS "${CMAKE_SOURCE_DIR}/Library/HeapList/Fuzz/HobImportCorpus"
  INCLUDES "${CMAKE_SOURCE_DIR}/Library/HeapList"
  LIBRARIES HeapListDxe DebugPrint LowLevel FuzzFirmware)

# The debugger port's control buffer: header, size in the early-heap list, and messages.
platform_fuzzer(BufferedWriteFuzz
  SOURCES "${CMAKE_SOURCE_DIR}/Library/DebugPrint/Fuzz/BufferedWriteFuzz.cpp"
  CORPUS "${CMAKE_SOURCE_DIR}/Library/DebugPrint/Fuzz/BufferedWriteCorpus"
  INCLUDES "${CMAKE_SOURCE_DIR}/Library/DebugPrint" "${CMAKE_SOURCE_DIR}/Library/HeapList"
  LIBRARIES DebugPrint HeapListDxe LowLevel FuzzFirmware)

# The S3 save table's close: table bytes and offsets, the communication buffer, the services.
platform_fuzzer(S3CloseFuzz
  SOURCES "${CMAKE_SOURCE_DIR}/Library/S3Save/Fuzz/S3CloseFuzz.cpp"
  CORPUS "${CMAKE_SOURCE_DIR}/Library/S3Save/Fuzz/S3CloseCorpus"
  INCLUDES "${CMAKE_SOURCE_DIR}/Library/S3Save"
  LIBRARIES S3Save S3SaveDxe DebugPrint LowLevel FuzzFirmware)

# The onboard NIC MAC retrieval through the emulated PCI: the driver's MAC sources, linked here.
platform_library(PlatformDxeNicMac SOURCES
  "${CMAKE_SOURCE_DIR}/PlatformDxe/NicMac.cpp"
  "${CMAKE_SOURCE_DIR}/PlatformDxe/Vpd.cpp"
  "${CMAKE_SOURCE_DIR}/PlatformDxe/PciAccess.cpp"
  "${CMAKE_SOURCE_DIR}/PlatformDxe/PcdAccess.cpp")
target_include_directories(PlatformDxeNicMac PUBLIC "${CMAKE_SOURCE_DIR}/PlatformDxe"
                           "${CMAKE_SOURCE_DIR}/PlatformDxe/Include")
platform_fuzzer(NicMacFuzz
  SOURCES "${CMAKE_SOURCE_DIR}/PlatformDxe/Fuzz/NicMacFuzz.cpp"
  CORPUS "${CMAKE_SOURCE_DIR}/PlatformDxe/Fuzz/NicMacCorpus"
  LIBRARIES PlatformDxeNicMac LowLevel DebugPrint FuzzFirmware Emulator)

# The firmware-volume reader and inserter: whole flash images (volumes, files, sections, LZMA).
platform_fuzzer(FirmwareVolumeFuzz
  SOURCES "${CMAKE_SOURCE_DIR}/Tools/ImageTools/Fuzz/FirmwareVolumeFuzz.cpp"
  CORPUS "${CMAKE_SOURCE_DIR}/Tools/ImageTools/Fuzz/FirmwareVolumeCorpus"
  LIBRARIES ImageTools)
