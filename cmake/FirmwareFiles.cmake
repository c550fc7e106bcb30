# Firmware files of the board's modules: what an integrator puts into a firmware volume. Included by
# Board.cmake; platform_board_module() calls platform_firmware_file() for each module, which writes
# images/<module>.ffs with fvtool make-file. Every file's name (GUID), type, dependency expression
# and alignment is set here and nowhere else; the GUIDs themselves are in
# Library/LowLevel/Include/Guids.h, by the names used below. Why each dependency expression is what
# it is: README, "Firmware files".

# PlatformPei: the entry reads and writes PCDs through the PCD PPI on every path and checks no
# lookup; the variable PPI and the SMBus2 PPI it uses only when found (the SMBus work waits for
# its notification). Its data is 128-byte aligned, as the PEI volume's other modules.
set(PLATFORM_FFS_PlatformPei_TYPE peim)
set(PLATFORM_FFS_PlatformPei_GUID gPlatformPeiFileGuid)
set(PLATFORM_FFS_PlatformPei_DEPEX "gPcdPpiGuid")
set(PLATFORM_FFS_PlatformPei_ALIGN 128)

# PlatformDxe: its constructors locate the PCD protocol, and its entry's status is the Setup
# variable's read through the runtime GetVariable, which works once the variable services are up.
set(PLATFORM_FFS_PlatformDxe_TYPE driver)
set(PLATFORM_FFS_PlatformDxe_GUID gPlatformDxeFileGuid)
set(PLATFORM_FFS_PlatformDxe_DEPEX "gPcdProtocolGuid AND gEfiVariableArchProtocolGuid")
set(PLATFORM_FFS_PlatformDxe_ALIGN 1)

# PlatformSmm: its constructors locate SmmBase2 and SmmAccess2 and use them without checking, and
# the S3 hand-off locates the PCD protocol, all through the boot services. The sleep and
# power-button dispatchers it looks up itself and does without.
set(PLATFORM_FFS_PlatformSmm_TYPE smm)
set(PLATFORM_FFS_PlatformSmm_GUID gPlatformSmmFileGuid)
set(PLATFORM_FFS_PlatformSmm_DEPEX "gEfiSmmBase2ProtocolGuid AND gEfiSmmAccess2ProtocolGuid AND gPcdProtocolGuid")
set(PLATFORM_FFS_PlatformSmm_ALIGN 1)

# Writes images/<name>.ffs from the module's image; the target <name>_ffs builds it by default.
function(platform_firmware_file name image)
  if(NOT DEFINED PLATFORM_FFS_${name}_TYPE)
    return()  # a module without a firmware file of its own
  endif()
  set(ffs "${PLATFORM_IMAGE_DIR}/${name}.ffs")
  add_custom_command(OUTPUT "${ffs}"
    COMMAND fvtool make-file --type ${PLATFORM_FFS_${name}_TYPE} --guid ${PLATFORM_FFS_${name}_GUID}
            --depex "${PLATFORM_FFS_${name}_DEPEX}" --name ${name} --align ${PLATFORM_FFS_${name}_ALIGN}
            "${image}" -o "${ffs}"
    DEPENDS "${image}" fvtool "${CMAKE_SOURCE_DIR}/cmake/FirmwareFiles.cmake"
    COMMENT "Writing firmware file ${name}.ffs"
    VERBATIM)
  add_custom_target(${name}_ffs ALL DEPENDS "${ffs}")
endfunction()
