/*
 * Picks the backend from the `store` text: the memory name is tested first, and anything else is
 * taken as a PostgreSQL connection string, or refused with a message in a build without PostgreSQL
 * support.
 */
#include "store/open_store.hpp"

#include "cli/command_line.hpp"
#include "store/memory_store.hpp"
#ifdef RECIPIENTD_WITH_POSTGRES
#include "store/postgres_store.hpp"
#endif

namespace recipientd {

std::expected<std::unique_ptr<RecipientStore>, std::string> open_store(std::string_view store,
                                                                       std::size_t pool_size) {
  if (is_memory_store(store)) {
    return std::make_unique<MemoryStore>();
  }
#ifdef RECIPIENTD_WITH_POSTGRES
  return open_postgres_store(store, pool_size);
#else
  (void)pool_size;
  return std::unexpected(
      std::string("this recipientd was built without PostgreSQL support; use --store memory"));
#endif
}

}  // namespace recipientd
