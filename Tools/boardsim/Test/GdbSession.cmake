# Debugs a boot under gdb in batch mode and checks that the module images are debuggable: each
# breakpoint stops in its function at a line of that function's body in its source file (the
# line gdb shows must read as the source does), each module global prints with the expected value,
# and the boot ends with the exit status it has without the debugger.
#
#   cmake -DGDB=gdb -DBOARDSIM=path -DSOURCE_DIR=dir -DSCENARIO=name -DWORK_DIR=dir
#         "-DSTOPS=Function|File|Global|ValueRegex;..." -P GdbSession.cmake
#
# File is relative to SOURCE_DIR. A breakpoint that never resolves, an image without line
# information or a source line gdb cannot show fails the check.

cmake_minimum_required(VERSION 3.25)
if(NOT GDB)
  message(FATAL_ERROR "gdb was not found when the build was configured (scripts/install-deps.sh installs it)")
endif()
# LeakSanitizer cannot run under ptrace; the sanitizer build still checks everything else.
if(DEFINED ENV{ASAN_OPTIONS})
  set(ENV{ASAN_OPTIONS} "$ENV{ASAN_OPTIONS}:detect_leaks=0")
else()
  set(ENV{ASAN_OPTIONS} "detect_leaks=0")
endif()

execute_process(COMMAND "${BOARDSIM}" boot "${SCENARIO}" --no-trace
  RESULT_VARIABLE expected_exit OUTPUT_QUIET ERROR_QUIET TIMEOUT 120)

set(stops "${STOPS}")
set(commands "set pagination off\nset confirm off\nset breakpoint pending on\nset print frame-arguments none\n")
foreach(stop IN LISTS stops)
  string(REPLACE "|" ";" fields "${stop}")
  list(GET fields 0 function)
  list(GET fields 2 global)
  string(APPEND commands "break ${function}\ncommands\n  echo GLOBAL ${global}:\n  output ${global}\n  echo \\n\n  continue\nend\n")
endforeach()
string(APPEND commands "run\nprintf \"EXIT %d\\n\", $_exitcode\n")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(WRITE "${WORK_DIR}/session.gdb" "${commands}")

execute_process(COMMAND "${GDB}" -q -batch -nx -x "${WORK_DIR}/session.gdb" --args "${BOARDSIM}" boot "${SCENARIO}" --no-trace
  RESULT_VARIABLE gdb_exit OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 300)
set(output "${out}${err}")
file(WRITE "${WORK_DIR}/session.out" "${output}")
set(failures "")

# Lines of a text as a list; ';', '[' and ']' are kept out of the list's way.
function(split_lines text out_var)
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "[" "<lbracket>" text "${text}")
  string(REPLACE "]" "<rbracket>" text "${text}")
  string(REGEX MATCHALL "[^\n]*\n" lines "${text}\n")
  set(${out_var} "${lines}" PARENT_SCOPE)
endfunction()

# [first, last] line of Function's definition in Text: the line naming it that is not a
# declaration, to the first closing brace at the start of a line after it.
function(function_lines text function first_var last_var)
  split_lines("${text}" lines)
  set(number 0)
  set(first 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(first EQUAL 0)
      if(line MATCHES "[ *]${function}\\(" AND NOT line MATCHES "<semicolon>[ \t]*\n$")
        set(first ${number})
      endif()
    elseif(line MATCHES "^}")
      set(${first_var} ${first} PARENT_SCOPE)
      set(${last_var} ${number} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${first_var} 0 PARENT_SCOPE)
  set(${last_var} 0 PARENT_SCOPE)
endfunction()

foreach(stop IN LISTS stops)
  string(REPLACE "|" ";" fields "${stop}")
  list(GET fields 0 function)
  list(GET fields 1 file)
  list(GET fields 2 global)
  list(GET fields 3 value)
  if(NOT output MATCHES "Breakpoint [0-9.]+, ${function} \\([^\n]*\\) at ([^\n]+):([0-9]+)\n([0-9]+)\t([^\n]*)\n")
    string(APPEND failures "${function}: no stop at a source line\n")
    continue()
  endif()
  set(stop_file "${CMAKE_MATCH_1}")
  set(stop_line "${CMAKE_MATCH_2}")
  set(shown_line "${CMAKE_MATCH_3}")
  set(shown_text "${CMAKE_MATCH_4}")
  if(NOT stop_file MATCHES "(^|/)${file}$")
    string(APPEND failures "${function}: stopped in ${stop_file}, expected ${file}\n")
    continue()
  endif()
  file(READ "${SOURCE_DIR}/${file}" source)
  function_lines("${source}" "${function}" first last)
  if(first EQUAL 0)
    string(APPEND failures "${function}: no definition found in ${file}\n")
  elseif(stop_line LESS first OR stop_line GREATER last OR NOT shown_line EQUAL stop_line)
    string(APPEND failures "${function}: stopped at ${file}:${stop_line}, outside its lines ${first}..${last}\n")
  else()
    split_lines("${source}" lines)
    math(EXPR index "${stop_line} - 1")
    list(GET lines ${index} source_text)
    string(STRIP "${source_text}" source_text)
    split_lines("${shown_text}" shown)
    list(GET shown 0 shown_text)
    string(STRIP "${shown_text}" shown_text)
    if(NOT shown_text STREQUAL source_text)
      string(APPEND failures "${function}: gdb shows \"${shown_text}\" at line ${stop_line}, the source has \"${source_text}\"\n")
    endif()
  endif()
  if(NOT output MATCHES "GLOBAL ${global}: ?([^\n]*)\n")
    string(APPEND failures "${global}: not printed at ${function}\n")
  elseif(NOT CMAKE_MATCH_1 MATCHES "${value}")
    string(APPEND failures "${global}: printed as \"${CMAKE_MATCH_1}\", expected \"${value}\"\n")
  endif()
endforeach()

if(NOT output MATCHES "\nEXIT ([0-9]+)\n")
  string(APPEND failures "the boot did not run to its end under gdb (gdb exit ${gdb_exit})\n")
elseif(NOT CMAKE_MATCH_1 STREQUAL "${expected_exit}")
  string(APPEND failures "the boot ended with exit status ${CMAKE_MATCH_1} under gdb, ${expected_exit} without it\n")
endif()

if(failures)
  message(FATAL_ERROR "${failures}gdb session (${WORK_DIR}/session.gdb):\n${output}")
endif()
message(STATUS "gdb stopped in every module at its source line; the boot ended with exit status ${expected_exit}")
