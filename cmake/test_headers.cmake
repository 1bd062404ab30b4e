# Precompiled headers for the test programs: each group of tests (the
# library's, recipientd's) compiles the headers its files share once instead
# of once per file (SERVICE_PRECOMPILE_TEST_HEADERS=OFF: each file parses them
# itself). SERVICE_TEST_PCH says whether this build uses them.
#
# g++ 12 takes headers that come through a precompiled header for headers
# of the project: with optimisation its false warnings from inside
# libstdc++ (GCC bugs 105329 and 105651, on `"text" + std::string`) are then
# no longer silenced, so optimised g++ 12 builds parse the headers per file.
option(SERVICE_PRECOMPILE_TEST_HEADERS "Precompile the headers the tests share" ON)
set(SERVICE_TEST_PCH ${SERVICE_PRECOMPILE_TEST_HEADERS})
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13
   AND NOT CMAKE_BUILD_TYPE MATCHES "^(Debug|)$")
  set(SERVICE_TEST_PCH OFF)
endif()
