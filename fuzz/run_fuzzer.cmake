# Runs one libFuzzer target for SECONDS seconds on a copy of its seed corpus
# (the committed corpus stays as it is) and fails on any finding. The input
# of a finding is copied into REGRESSIONS, where the ordinary test suite
# replays it once it is committed.
#
#   cmake -DFUZZER=<target> -DSEEDS=<dir> -DREGRESSIONS=<dir> -DWORK=<dir>
#         -DSECONDS=<n> -P run_fuzzer.cmake
foreach(variable IN ITEMS FUZZER SEEDS REGRESSIONS WORK SECONDS)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "run_fuzzer.cmake needs -D${variable}=...")
  endif()
endforeach()
get_filename_component(name "${FUZZER}" NAME)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/corpus" "${WORK}/artifacts")
file(GLOB seeds "${SEEDS}/*")
file(COPY ${seeds} DESTINATION "${WORK}/corpus")

set(log "${WORK}/fuzzer.log")
execute_process(
  COMMAND "${FUZZER}" -max_total_time=${SECONDS} -max_len=4096 -timeout=10 -rss_limit_mb=2048
          -print_final_stats=1 "-artifact_prefix=${WORK}/artifacts/" "${WORK}/corpus"
  RESULT_VARIABLE status OUTPUT_FILE "${log}" ERROR_FILE "${log}")

file(STRINGS "${log}" executed REGEX "^stat::number_of_executed_units:")
string(REGEX REPLACE "^stat::number_of_executed_units: *" "" executed "${executed}")
file(GLOB findings "${WORK}/artifacts/*")

if(NOT status EQUAL 0 OR findings)
  file(STRINGS "${log}" report REGEX "ERROR|SUMMARY|check failed|Sanitizer|==[0-9]+==|#[0-9]+ ")
  list(JOIN report "\n" report)
  # The inputs go into the regressions, and into the log in hex, so that a
  # finding on another machine can be written back byte for byte.
  set(inputs "")
  foreach(finding IN LISTS findings)
    file(READ "${finding}" bytes HEX)
    get_filename_component(finding_name "${finding}" NAME)
    string(APPEND inputs "${finding_name} (hex): ${bytes}\n")
  endforeach()
  if(findings)
    file(MAKE_DIRECTORY "${REGRESSIONS}")
    file(COPY ${findings} DESTINATION "${REGRESSIONS}")
  endif()
  message(FATAL_ERROR "${name}: finding after ${executed} executions (status ${status}).\n"
                      "${report}\nFull log: ${log}\n"
                      "${inputs}Inputs kept in ${REGRESSIONS} for the replay test.")
endif()
if(executed STREQUAL "")
  message(FATAL_ERROR "${name}: no statistics in ${log}")
endif()
file(WRITE "${WORK}/executions.txt" "${executed}\n")
message(STATUS "${name}: ${executed} executions in ${SECONDS} s, no finding")
