#include "app/open_store.hpp"

#include <utility>

#ifdef RECIPIENTD_WITH_POSTGRES
#include <service/postgres.hpp>
#endif

namespace recipientd {

std::expected<OpenStore, std::string> open_store(const StoreSettings& settings) {
  if (settings.name == "memory") {
    return OpenStore{
        .store = std::make_unique<service::MemoryRecipientStore>(service::MemoryStoreOptions{
            .history_limit = settings.history_limit, .feed_retention = settings.feed_retention}),
        .in_memory = true,
        .description = "memory; records live only as long as this process",
        .pool_gauges = {}};
  }
#ifdef RECIPIENTD_WITH_POSTGRES
  auto store = service::PostgresStore::open(
      service::PostgresOptions{.conninfo = std::string(settings.name),
                               .lease_timeout = settings.lease_timeout,
                               .feed_retention = settings.feed_retention},
      settings.connections);
  if (!store) {
    return std::unexpected("cannot open the PostgreSQL store: " + store.error().message());
  }
  const service::PostgresStore* postgres = store->get();
  return OpenStore{
      .store = std::move(*store),
      .in_memory = false,
      .description = "PostgreSQL, " + std::to_string(settings.connections) + " connections",
      .pool_gauges = [postgres] {
        const service::PoolStatistics now = postgres->pool_statistics();
        return PoolGauges{.leased = now.leased, .waiting = now.waiting};
      }};
#else
  return std::unexpected(
      std::string("this recipientd was built without PostgreSQL support; use --store memory"));
#endif
}

}  // namespace recipientd
