# Runs every benchmark, first saying what runs and for how long; the report
# then shows each benchmark as it finishes, and ends with the table of ratios.
# The measurements of every repetition go to RESULTS (JSON).
#
#   cmake -DPROGRAM=<service_benchmarks> -DRESULTS=<file.json> -P run_benchmarks.cmake
foreach(variable IN ITEMS PROGRAM RESULTS)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "run_benchmarks.cmake needs -D${variable}=...")
  endif()
endforeach()
set(repetitions 3)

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

# The report's own colour codes are taken out on the way (it is read in logs);
# sed -u passes each line on as soon as it is written.
string(ASCII 27 escape)
execute_process(
  COMMAND "${PROGRAM}" --benchmark_repetitions=${repetitions}
          --benchmark_display_aggregates_only=true --benchmark_color=false
          "--benchmark_out=${RESULTS}" --benchmark_out_format=json
  COMMAND sed -u "s/${escape}\\[[0-9;]*m//g"
  RESULTS_VARIABLE statuses)
list(GET statuses 0 status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "service_benchmarks failed (status ${status})")
endif()
message(STATUS "service_benchmarks: every measurement is in ${RESULTS}")
