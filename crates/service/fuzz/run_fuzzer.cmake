# Runs one libFuzzer target for SECONDS on a copy of its seed corpus (the
# committed corpus stays as it is) and fails on any finding. It says first what
# runs and for how long, then how many inputs it has executed every few
# seconds. The input of a finding is copied into REGRESSIONS, where the
# ordinary test suite replays it once it is committed.
#
#   cmake -DFUZZER=<target> -DSEEDS=<dir> -DREGRESSIONS=<dir> -DWORK=<dir>
#         [-DSECONDS=<n>] -P run_fuzzer.cmake
#
# Without -DSECONDS the time comes from the environment variable
# SERVICE_FUZZ_SECONDS when the test runs, 60 when it is unset.
foreach(variable IN ITEMS FUZZER SEEDS REGRESSIONS WORK)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "run_fuzzer.cmake needs -D${variable}=...")
  endif()
endforeach()
if(NOT DEFINED SECONDS)
  if(DEFINED ENV{SERVICE_FUZZ_SECONDS})
    set(SECONDS "$ENV{SERVICE_FUZZ_SECONDS}")
    set(source "SERVICE_FUZZ_SECONDS")
  else()
    set(SECONDS 60)
    set(source "the default; SERVICE_FUZZ_SECONDS sets another")
  endif()
else()
  set(source "-DSECONDS")
endif()
if(NOT SECONDS MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "the fuzzing time must be a whole number of seconds, not '${SECONDS}'")
endif()
get_filename_component(name "${FUZZER}" NAME)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/corpus" "${WORK}/artifacts")
file(GLOB seeds "${SEEDS}/*")
list(LENGTH seeds seed_count)
file(COPY ${seeds} DESTINATION "${WORK}/corpus")

# The run goes in slices, each a libFuzzer run that goes on from the corpus
# the slices before it grew, so that progress shows while it runs: about a
# dozen reports however long the run is, none more than a minute apart.
math(EXPR slice "${SECONDS} / 12")
if(slice LESS 10)
  set(slice 10)
elseif(slice GREATER 60)
  set(slice 60)
endif()
message(STATUS "${name}: fuzzing for ${SECONDS} s (${source}) from ${seed_count} seed inputs "
               "of ${SEEDS}, under ASan and UBSan; log and grown corpus in ${WORK}")

set(log "${WORK}/fuzzer.log")
file(WRITE "${log}" "")
set(executed 0)
set(elapsed 0)
while(elapsed LESS SECONDS)
  math(EXPR remaining "${SECONDS} - ${elapsed}")
  if(remaining LESS slice)
    set(slice ${remaining})
  endif()
  set(slice_log "${WORK}/slice.log")
  math(EXPR limit "${slice} + 60")
  execute_process(
    COMMAND "${FUZZER}" -max_total_time=${slice} -max_len=4096 -timeout=10 -rss_limit_mb=2048
            -print_final_stats=1 "-artifact_prefix=${WORK}/artifacts/" "${WORK}/corpus"
    RESULT_VARIABLE status OUTPUT_FILE "${slice_log}" ERROR_FILE "${slice_log}" TIMEOUT ${limit})
  file(READ "${slice_log}" slice_text)
  file(APPEND "${log}" "${slice_text}")
  math(EXPR elapsed "${elapsed} + ${slice}")

  file(STRINGS "${slice_log}" slice_executed REGEX "^stat::number_of_executed_units:")
  string(REGEX REPLACE "^stat::number_of_executed_units: *" "" slice_executed "${slice_executed}")
  file(GLOB findings "${WORK}/artifacts/*")
  if(NOT status EQUAL 0 OR findings)
    break()
  endif()
  if(NOT slice_executed MATCHES "^[0-9]+$")
    message(FATAL_ERROR "${name}: no statistics in ${log}")
  endif()
  math(EXPR executed "${executed} + ${slice_executed}")
  file(GLOB corpus "${WORK}/corpus/*")
  list(LENGTH corpus corpus_size)
  message(STATUS "${name}: ${elapsed} of ${SECONDS} s, ${executed} executions, "
                 "corpus of ${corpus_size} inputs")
endwhile()

if(NOT status EQUAL 0 OR findings)
  file(STRINGS "${slice_log}" report REGEX "ERROR|SUMMARY|check failed|Sanitizer|==[0-9]+==|#[0-9]+ ")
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
  message(FATAL_ERROR "${name}: finding within the first ${elapsed} s (status ${status}).\n"
                      "${report}\nFull log: ${log}\n"
                      "${inputs}Inputs kept in ${REGRESSIONS} for the replay test.")
endif()
file(REMOVE "${slice_log}")
file(WRITE "${WORK}/executions.txt" "${executed}\n")
message(STATUS "${name}: ${executed} executions in ${SECONDS} s, no finding")
