#include "app/open_store.hpp"

#include "store/memory_store.hpp"
#ifdef RECIPIENTD_WITH_POSTGRES
#include "store/postgres_store.hpp"
#endif

namespace recipientd {

std::expected<OpenStore, std::string> open_store(const StoreSettings& settings) {
  if (settings.name == "memory") {
    return OpenStore{.store = std::make_unique<MemoryStore>(),
                     .in_memory = true,
                     .description = "memory; records live only as long as this process"};
  }
#ifdef RECIPIENTD_WITH_POSTGRES
  auto store = open_postgres_store(settings.name, settings.connections);
  if (!store) {
    return std::unexpected(std::move(store.error()));
  }
  return OpenStore{
      .store = std::move(*store),
      .in_memory = false,
      .description = "PostgreSQL, " + std::to_string(settings.connections) + " connections"};
#else
  return std::unexpected(
      std::string("this recipientd was built without PostgreSQL support; use --store memory"));
#endif
}

}  // namespace recipientd
