# Checks the board's three firmware files with fvtool and puts each into a copy of the UEFI firmware
# for QEMU (Debian's ovmf, 4 MiB images); registered as a test by Tools/ImageTools:
#   cmake -DFVTOOL=<fvtool> -DIMAGES=<images dir> -DCODE=<OVMF_CODE_4M.fd> -DCODE_SMM=<OVMF_CODE_4M.secboot.fd>
#         -DWORK=<scratch dir> -P CheckFirmwareFiles.cmake
# Each file must pass fvtool check, show its type and dependency expression, go into the volume of
# its phase (PlatformPei rebased for the PEI volume's place at 0x820000 and listed a-priori), and
# the new flash image must list it there.

cmake_minimum_required(VERSION 3.25)

function(run out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text ERROR_VARIABLE error RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed (${rc}):\n${error}${text}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(expect text pattern what)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "${what}: no match for '${pattern}' in\n${text}")
  endif()
endfunction()

foreach(flash CODE CODE_SMM)
  if(NOT EXISTS "${${flash}}")
    message(FATAL_ERROR "${${flash}} is missing: scripts/install-deps.sh installs the ovmf package")
  endif()
endforeach()
file(MAKE_DIRECTORY "${WORK}")

# module | flash | volume (a file's UI name in it) | file type | dependency expression | insert options (comma-separated)
set(cases
  "PlatformPei|${CODE}|PeiCore|PEIM|gPcdPpiGuid|--apriori,--rebase,0x820000"
  "PlatformDxe|${CODE}|DxeCore|DXE driver|gPcdProtocolGuid AND gEfiVariableArchProtocolGuid|"
  "PlatformSmm|${CODE_SMM}|PiSmmCore|SMM driver|gEfiSmmBase2ProtocolGuid AND gEfiSmmAccess2ProtocolGuid AND gPcdProtocolGuid|")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 module)
  list(GET fields 1 flash)
  list(GET fields 2 volume)
  list(GET fields 3 type)
  list(GET fields 4 depex)
  list(GET fields 5 options)
  string(REPLACE "," ";" options "${options}")
  set(ffs "${IMAGES}/${module}.ffs")

  run(checked "${FVTOOL}" check "${ffs}")
  expect("${checked}" "checks hold" "${module}.ffs")
  run(shown "${FVTOOL}" show "${ffs}")
  expect("${shown}" "\\(${type}\\)" "${module}.ffs type")
  expect("${shown}" "dependency \\(0x1[3BC]\\), [^\n]*: ${depex}\n" "${module}.ffs dependency expression")
  expect("${shown}" "UI name [^\n]*: \"${module}\"" "${module}.ffs UI name")

  set(out "${WORK}/${module}.fd")
  file(REMOVE "${out}")
  run(inserted "${FVTOOL}" insert "${flash}" "${volume}" "${ffs}" -o "${out}" ${options})
  message(STATUS "${module}: ${inserted}")
  run(listed "${FVTOOL}" list "${out}")
  expect("${listed}" "g${module}FileGuid \\([0-9A-F-]+\\) \"${module}\"" "${module} in the new image")
  if(module STREQUAL "PlatformPei")
    expect("${inserted}" "TE image at 0x8[0-9A-F]+, entry point at 0x8" "PlatformPei rebased into the PEI volume at 0x820000")
    expect("${listed}" "gPeiAprioriFileNameGuid [^\n]*\n[^\n]*\n *section \\[0\\] raw \\(0x19\\), offset 0x0, size 0x24" "PlatformPei in the a-priori list")
  endif()
endforeach()
