# Runs the benchmarks without colour codes in their report (it is read in
# logs; sed -u passes each line on as soon as it is written).
#
#   cmake -DPROGRAM=<service_benchmarks> -DRESULTS=<file.json> -P run_benchmarks.cmake
#     every benchmark, three times each, first saying what runs and for how
#     long; each benchmark shows as it finishes, and the table of ratios ends
#     the report. The measurements of every repetition go to RESULTS (JSON).
#   cmake -DPROGRAM=<service_benchmarks> "-DARGS=<arguments>" -P run_benchmarks.cmake
#     the program with those arguments only (the smoke pass).
if(NOT DEFINED PROGRAM OR (NOT DEFINED RESULTS AND NOT DEFINED ARGS))
  message(FATAL_ERROR "run_benchmarks.cmake needs -DPROGRAM=... and -DRESULTS=... or -DARGS=...")
endif()
set(repetitions 3)

if(DEFINED ARGS)
  separate_arguments(arguments UNIX_COMMAND "${ARGS}")
else()
  # The list ends at the first empty line; the ratios' headings follow it.
  execute_process(COMMAND "${PROGRAM}" --benchmark_list_tests OUTPUT_VARIABLE listed
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --benchmark_list_tests failed (status ${status})")
  endif()
  string(FIND "${listed}" "\n\n" end)
  string(SUBSTRING "${listed}" 0 ${end} listed)
  string(REGEX MATCHALL "[^\n]+" names "${listed}")
  list(LENGTH names count)
  message(STATUS "service_benchmarks: ${count} benchmarks, ${repetitions} repetitions each, "
                 "about four minutes in all. Each prints its median, mean and spread when done.")
  set(arguments --benchmark_repetitions=${repetitions} --benchmark_display_aggregates_only=true
                "--benchmark_out=${RESULTS}" --benchmark_out_format=json)
endif()

string(ASCII 27 escape)
execute_process(
  COMMAND "${PROGRAM}" ${arguments} --benchmark_color=false
  COMMAND sed -u "s/${escape}\\[[0-9;]*m//g"
  RESULTS_VARIABLE statuses)
list(GET statuses 0 status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "service_benchmarks failed (status ${status})")
endif()
if(NOT DEFINED ARGS)
  message(STATUS "service_benchmarks: every measurement is in ${RESULTS}")
endif()
