# Applies SERVICE_SANITIZER to every target of the project.
if(SERVICE_SANITIZER STREQUAL "address")
  set(service_sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(SERVICE_SANITIZER STREQUAL "thread")
  set(service_sanitizer_flags -fsanitize=thread)
elseif(NOT SERVICE_SANITIZER STREQUAL "")
  message(FATAL_ERROR "SERVICE_SANITIZER must be empty, 'address' or 'thread'")
endif()

if(service_sanitizer_flags)
  # A missing runtime would otherwise show only when the first program links.
  include(CheckCXXSourceCompiles)
  list(JOIN service_sanitizer_flags " " CMAKE_REQUIRED_FLAGS)
  set(CMAKE_REQUIRED_LINK_OPTIONS ${service_sanitizer_flags})
  check_cxx_source_compiles("int main() { return 0; }" SERVICE_SANITIZER_${SERVICE_SANITIZER}_LINKS)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(NOT SERVICE_SANITIZER_${SERVICE_SANITIZER}_LINKS)
    message(FATAL_ERROR "SERVICE_SANITIZER=${SERVICE_SANITIZER}: ${CMAKE_CXX_COMPILER} cannot link "
                        "its sanitizer runtime (Debian: libclang-rt-19-dev for clang 19)")
  endif()
  add_compile_options(${service_sanitizer_flags} -fno-omit-frame-pointer)
  add_link_options(${service_sanitizer_flags})
endif()
