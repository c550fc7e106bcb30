# Checks the headers of one board image; registered as a test by Board.cmake:
#   cmake -DKIND=pei|dxe|smm -DIMAGE=<image> -DLINKED=<linked PE> -DREADOBJ=<llvm-readobj>
#         -DIMAGEINFO=<imageinfo> [-DRELOCATIONS=optional] -P CheckBoardImage.cmake
# x64 drivers: llvm-readobj must see an x64 (machine 0x8664) PE32+ EFI boot service driver without imports and
# with base relocations (unless RELOCATIONS is "optional": an image whose code reaches everything
# relative to the instruction pointer has none), and our own imageinfo must agree with it on the
# entry point.
# PEI module: imageinfo must see an IA-32 TE image with an entry point, the relocations of the
# linked PE and no writable section.

function(fail what text)
  message(FATAL_ERROR "${IMAGE}: ${what}\n${text}")
endfunction()

function(expect text pattern what)
  if(NOT text MATCHES "${pattern}")
    fail("${what}" "${text}")
  endif()
endfunction()

# Runs imageinfo on an image and returns its report.
function(image_report path out)
  execute_process(COMMAND "${IMAGEINFO}" "${path}" OUTPUT_VARIABLE report ERROR_VARIABLE error RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    fail("imageinfo refused ${path}" "${error}")
  endif()
  set(${out} "${report}" PARENT_SCOPE)
endfunction()

# Picks one value of a report: the first group of pattern.
function(pick text pattern out)
  if(NOT text MATCHES "${pattern}")
    fail("no match for '${pattern}'" "${text}")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

if(NOT EXISTS "${IMAGE}")
  message(FATAL_ERROR "${IMAGE} is missing: build the board preset first")
endif()

if(KIND STREQUAL "pei")
  image_report("${IMAGE}" te)
  expect("${te}" "format: TE \\(signature 'VZ'\\)\n" "not a TE image")
  expect("${te}" "machine: 0x14C \\(IA-32\\)\n" "not an IA-32 image")
  expect("${te}" "writable sections: none\n" "has a writable section, but executes in place")
  pick("${te}" "entry point: (0x[0-9A-F]+)\n" te_entry)
  pick("${te}" "relocations: ([0-9]+) fixup" te_fixups)
  if(te_entry STREQUAL "0x0" OR te_fixups EQUAL 0)
    fail("needs an entry point and base relocations (entry ${te_entry}, ${te_fixups} fixups)" "${te}")
  endif()
  image_report("${LINKED}" pe)
  pick("${pe}" "entry point: (0x[0-9A-F]+)\n" pe_entry)
  pick("${pe}" "relocations: ([0-9]+) fixup" pe_fixups)
  if(NOT te_entry STREQUAL pe_entry OR NOT te_fixups EQUAL pe_fixups)
    fail("differs from ${LINKED} (entry ${pe_entry}, ${pe_fixups} fixups)" "${te}")
  endif()
else()
  execute_process(COMMAND "${READOBJ}" --file-headers "${IMAGE}" OUTPUT_VARIABLE headers ERROR_VARIABLE error RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    fail("llvm-readobj refused it" "${error}")
  endif()
  expect("${headers}" "Machine: [A-Z0-9_]+ \\(0x8664\\)\n" "machine is not x64 (0x8664)")
  expect("${headers}" "Magic: 0x20B\n" "not a PE32+ image")
  expect("${headers}" "Subsystem: IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER \\(0xB\\)" "not an EFI boot service driver")
  expect("${headers}" "ImportTableRVA: 0x0\n *ImportTableSize: 0x0\n" "imports something; firmware images import nothing")
  pick("${headers}" "BaseRelocationTableSize: (0x[0-9A-F]+)\n" reloc_size)
  if(reloc_size STREQUAL "0x0" AND NOT RELOCATIONS STREQUAL "optional")
    fail("has no base relocations" "${headers}")
  endif()
  pick("${headers}" "AddressOfEntryPoint: (0x[0-9A-F]+)\n" entry)
  image_report("${IMAGE}" report)
  expect("${report}" "entry point: ${entry}\n" "imageinfo disagrees with llvm-readobj on the entry point ${entry}")
  expect("${report}" "imports: none\n" "imageinfo sees imports")
endif()
