# Finds libpq for the PostgreSQL store, and OpenSSL's libcrypto for the
# digests of its keys (libpq-dev brings libssl-dev), and decides
# SERVICE_WITH_POSTGRES: AUTO (the default) builds the store when both are
# found, ON requires them, OFF leaves it out. AUTO looks again on every
# configure, so libpq installed after the first one is found in the same
# build folder. Sets the variable SERVICE_WITH_POSTGRES, over the cache
# entry, to ON or OFF for the rest of the configure, and SERVICE_LIBPQ_TARGET
# to the imported target of libpq (PostgreSQL::PostgreSQL or
# PkgConfig::libpq).
function(service_find_libpq found_var)
  find_package(OpenSSL 3 QUIET COMPONENTS Crypto)
  if(NOT OpenSSL_FOUND)
    set(${found_var} FALSE PARENT_SCOPE)
    return()
  endif()
  find_package(PostgreSQL ${SERVICE_MIN_LIBPQ} QUIET)
  if(PostgreSQL_FOUND AND TARGET PostgreSQL::PostgreSQL)
    set(service_libpq_via "PostgreSQL" CACHE INTERNAL "how libpq was found")
    set(${found_var} TRUE PARENT_SCOPE)
    return()
  endif()
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(libpq QUIET IMPORTED_TARGET GLOBAL libpq>=${SERVICE_MIN_LIBPQ})
    if(libpq_FOUND)
      set(service_libpq_via "pkg-config" CACHE INTERNAL "how libpq was found")
      set(${found_var} TRUE PARENT_SCOPE)
      return()
    endif()
  endif()
  set(${found_var} FALSE PARENT_SCOPE)
endfunction()

set(SERVICE_WITH_POSTGRES AUTO CACHE STRING
    "Build the PostgreSQL store: AUTO (when libpq is found), ON (required), OFF")
set_property(CACHE SERVICE_WITH_POSTGRES PROPERTY STRINGS AUTO ON OFF)
string(TOUPPER "${SERVICE_WITH_POSTGRES}" service_postgres_mode)
if(service_postgres_mode STREQUAL "" OR service_postgres_mode STREQUAL "AUTO")
  service_find_libpq(service_libpq_found)
  if(NOT service_libpq_found)
    message(STATUS "PostgreSQL store skipped: libpq ${SERVICE_MIN_LIBPQ} or later and OpenSSL 3 "
                   "are needed (Debian: apt-get install libpq-dev libssl-dev); "
                   "SERVICE_WITH_POSTGRES=ON requires them")
  endif()
  set(SERVICE_WITH_POSTGRES ${service_libpq_found})
elseif(service_postgres_mode)
  service_find_libpq(service_libpq_found)
  if(NOT service_libpq_found)
    message(FATAL_ERROR "SERVICE_WITH_POSTGRES is ON: libpq ${SERVICE_MIN_LIBPQ} or later and "
                        "OpenSSL 3 are needed (Debian: apt-get install libpq-dev libssl-dev); "
                        "AUTO or OFF builds without the PostgreSQL store")
  endif()
  set(SERVICE_WITH_POSTGRES ON)
else()
  set(SERVICE_WITH_POSTGRES OFF)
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
