# service_set_warnings(target): the project's warning flags for `target`.
function(service_set_warnings target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                             -Wsign-conversion -Wnon-virtual-dtor)
    # g++ 12 at -O3 takes `"text" + std::to_string(n)` for an overlapping
    # copy inside libstdc++ (GCC bug 105329) and warns from its own headers;
    # the warning says nothing about our code there, so g++ 12 goes without it.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE -Wno-restrict)
    endif()
    if(SERVICE_WARNINGS_AS_ERRORS)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()
