# The fuzz targets and the replay of their saved inputs, shared by the
# libFuzzer build (crates/service/fuzz/CMakeLists.txt) and the ordinary test suite, which
# runs every target over its seed corpus and its regression inputs with any
# compiler.
set(SERVICE_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(SERVICE_FUZZ_TARGETS debug_form_fuzzer merge_fuzzer provenance_fuzzer store_fuzzer)

# service_add_fuzz_target_sources(<executable> <target>): compiles the
# one-input function of fuzz target <target> into <executable>.
function(service_add_fuzz_target_sources executable target)
  target_sources(${executable} PRIVATE ${SERVICE_FUZZ_DIR}/${target}.cpp)
  # The store fuzzer checks the store against the tests' reference store,
  # the provenance fuzzer explain_merge by the tests' property.
  target_include_directories(${executable} PRIVATE ${SERVICE_FUZZ_DIR}
                                                   ${SERVICE_FUZZ_DIR}/../tests)
  target_link_libraries(${executable} PRIVATE service::service)
  service_set_warnings(${executable})
endfunction()

# service_add_fuzz_replay(<target>): the test fuzz_replay.<target>, which
# runs <target> over its seed corpus and its regression inputs.
function(service_add_fuzz_replay target)
  add_executable(${target}_replay ${SERVICE_FUZZ_DIR}/replay_main.cpp)
  service_add_fuzz_target_sources(${target}_replay ${target})
  add_test(NAME fuzz_replay.${target}
           COMMAND ${target}_replay ${SERVICE_FUZZ_DIR}/corpus/${target}
                   ${SERVICE_FUZZ_DIR}/regressions/${target})
endfunction()
