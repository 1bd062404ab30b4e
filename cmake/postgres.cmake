# Finds libpq for the PostgreSQL store and decides SERVICE_WITH_POSTGRES:
# on by default when libpq is found, an error when it is asked for and not
# found. Sets SERVICE_LIBPQ_TARGET to the imported target of libpq
# (PostgreSQL::PostgreSQL or PkgConfig::libpq).
function(service_find_libpq found_var)
  find_package(PostgreSQL QUIET)
  if(PostgreSQL_FOUND AND TARGET PostgreSQL::PostgreSQL)
    set(service_libpq_via "PostgreSQL" CACHE INTERNAL "how libpq was found")
    set(${found_var} TRUE PARENT_SCOPE)
    return()
  endif()
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(libpq QUIET IMPORTED_TARGET GLOBAL libpq)
    if(libpq_FOUND)
      set(service_libpq_via "pkg-config" CACHE INTERNAL "how libpq was found")
      set(${found_var} TRUE PARENT_SCOPE)
      return()
    endif()
  endif()
  set(${found_var} FALSE PARENT_SCOPE)
endfunction()

if(DEFINED SERVICE_WITH_POSTGRES)
  if(SERVICE_WITH_POSTGRES)
    service_find_libpq(service_libpq_found)
    if(NOT service_libpq_found)
      message(FATAL_ERROR "SERVICE_WITH_POSTGRES is ON but libpq was found neither by "
                          "find_package(PostgreSQL) nor by pkg-config (install libpq-dev)")
    endif()
  endif()
else()
  service_find_libpq(service_libpq_found)
  if(NOT service_libpq_found)
    message(STATUS "libpq not found (install libpq-dev): the PostgreSQL store is not built")
  endif()
  option(SERVICE_WITH_POSTGRES "Build the PostgreSQL store (needs libpq)" ${service_libpq_found})
endif()

if(SERVICE_WITH_POSTGRES)
  if(service_libpq_via STREQUAL "PostgreSQL")
    set(SERVICE_LIBPQ_TARGET PostgreSQL::PostgreSQL)
  else()
    set(SERVICE_LIBPQ_TARGET PkgConfig::libpq)
  endif()
endif()

# service_pg_test_conninfo(<dir> <out-var>): the conninfo of the test server
# that crates/postgres/tests/pg_test_server.sh runs for <dir>, known before
# it starts (the script names its socket folder after the SHA-1 of <dir>).
function(service_pg_test_conninfo dir out_var)
  string(SHA1 hash "${dir}")
  string(SUBSTRING "${hash}" 0 12 hash)
  set(${out_var} "host=/tmp/service-pg-${hash} port=5432 dbname=postgres user=postgres"
      PARENT_SCOPE)
endfunction()
