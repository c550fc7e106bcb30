# Runs boardsim with ARGS (separated by |) and checks its exit code and its output.
#   cmake -DBOARDSIM=path -DARGS="check|file.json" -DEXPECT_EXIT=2 -DEXPECT_OUTPUT=regex -P RunBoardsim.cmake
string(REPLACE "|" ";" arguments "${ARGS}")
execute_process(COMMAND "${BOARDSIM}" ${arguments}
  RESULT_VARIABLE exit_code OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(output "${out}${err}")
if(NOT exit_code STREQUAL "${EXPECT_EXIT}")
  message(FATAL_ERROR "boardsim ${ARGS}: exit code ${exit_code}, expected ${EXPECT_EXIT}\n${output}")
endif()
if(NOT output MATCHES "${EXPECT_OUTPUT}")
  message(FATAL_ERROR "boardsim ${ARGS}: output does not match \"${EXPECT_OUTPUT}\"\n${output}")
endif()
