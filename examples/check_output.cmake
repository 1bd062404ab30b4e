# Runs PROGRAM without arguments and checks that it exits with status 0 and
# writes exactly the contents of the file EXPECTED to standard output.
execute_process(COMMAND "${PROGRAM}" RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
file(READ "${EXPECTED}" expected)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "${PROGRAM} exited with status ${status}\nstderr:\n${err}")
endif()
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "${PROGRAM} wrote\n${out}\ninstead of the contents of ${EXPECTED}:\n"
                      "${expected}")
endif()
