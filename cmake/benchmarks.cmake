# Decides, in this one place, whether the benchmarks are built, and finds
# their packages for every benchmark directory (the library's, the PostgreSQL
# store's and recipientd's): Google Benchmark, and SQLite for the store
# measured beside ours.
#
# SERVICE_BUILD_BENCHMARKS: AUTO builds them when both are found and says in
# one configure line which Debian package is missing; ON requires them; OFF
# leaves them out. The presets pass the environment's SERVICE_BUILD_BENCHMARKS,
# which is empty when unset: that is AUTO too.
#
# Sets SERVICE_BENCHMARKS to TRUE or FALSE: the benchmark directories are
# added when it is TRUE, and find nothing themselves.
if(SERVICE_BUILD_BENCHMARKS STREQUAL "")
  set_property(CACHE SERVICE_BUILD_BENCHMARKS PROPERTY VALUE AUTO)
endif()
string(TOUPPER "${SERVICE_BUILD_BENCHMARKS}" service_benchmarks_mode)
if(NOT service_benchmarks_mode STREQUAL "AUTO")
  if(service_benchmarks_mode)
    set(service_benchmarks_mode ON)
  else()
    set(service_benchmarks_mode OFF)
  endif()
endif()

set(SERVICE_BENCHMARKS FALSE)
if(NOT service_benchmarks_mode STREQUAL "OFF")
  find_package(benchmark ${SERVICE_MIN_BENCHMARK} CONFIG QUIET)
  find_package(SQLite3 ${SERVICE_MIN_SQLITE} QUIET)
  set(service_benchmarks_missing "")
  if(NOT benchmark_FOUND)
    list(APPEND service_benchmarks_missing libbenchmark-dev)
  endif()
  if(NOT SQLite3_FOUND)
    list(APPEND service_benchmarks_missing libsqlite3-dev)
  endif()
  list(JOIN service_benchmarks_missing " " service_benchmarks_missing)
  string(CONCAT service_benchmarks_need "Google Benchmark ${SERVICE_MIN_BENCHMARK} and SQLite "
         "${SERVICE_MIN_SQLITE} or later are needed (Debian: apt-get install "
         "${service_benchmarks_missing})")
  if(NOT service_benchmarks_missing)
    set(SERVICE_BENCHMARKS TRUE)
  elseif(service_benchmarks_mode STREQUAL "ON")
    message(FATAL_ERROR "SERVICE_BUILD_BENCHMARKS is ON: ${service_benchmarks_need}; "
                        "AUTO or OFF builds without the benchmarks")
  else()
    message(STATUS "Benchmarks skipped: ${service_benchmarks_need}; "
                   "SERVICE_BUILD_BENCHMARKS=ON requires them")
  endif()
endif()
