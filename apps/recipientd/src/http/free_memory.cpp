/*
 * Asks glibc to release unused heap memory; elsewhere does nothing.
 */
#include "http/free_memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace recipientd::http {

void return_free_memory() noexcept {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace recipientd::http
