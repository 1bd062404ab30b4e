/*
 * Turns the settings' store name into an open store: exactly "memory" gives the in-process one,
 * and any other name goes to PostgreSQL as a connection string, or is refused when the build lacks
 * support for it. The PostgreSQL path opens the main pool first and then, on request, a second one
 * that only reads. A failure of either fails the whole call, and a main pool already open is then
 * destroyed with its owner.
 */
#include "app/open_store.hpp"

#include <utility>

#include <service/store/memory_store.hpp>

#ifdef RECIPIENTD_WITH_POSTGRES
#include <service/postgres/options.hpp>
#include <service/postgres/store.hpp>
#endif

namespace recipientd {

std::expected<OpenStore, std::string> open_store(const StoreSettings& settings) {
  if (settings.name == "memory") {
    return OpenStore{
        .store = std::make_unique<service::MemoryRecipientStore>(service::MemoryStoreOptions{
            .history_limit = settings.history_limit, .feed_retention = settings.feed_retention}),
        .in_memory = true,
        .description = "memory; records live only as long as this process",
        .pool_gauges = {},
        .reads = nullptr};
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
  std::unique_ptr<service::PostgresStore> reads;
  // Both pools take `connections` as their size, so with 4 the process may hold 8 connections in
  // all.
  if (settings.read_from_standby) {
    auto opened = service::PostgresStore::open(
        service::PostgresOptions{.conninfo = std::string(settings.name),
                                 .lease_timeout = settings.lease_timeout,
                                 .target_session_attrs = "prefer-standby",
                                 .read_only = true},
        settings.connections);
    if (!opened) {
      return std::unexpected("cannot open the PostgreSQL store's reads from standbys: " +
                             opened.error().message());
    }
    reads = std::move(*opened);
  }
  // Taken before the move below, which leaves `*store` null. Moving a unique_ptr does not move the
  // object it owns, so the gauges' pointer stays good for as long as the returned `store` lives.
  const service::PostgresStore* postgres = store->get();
  const std::string standby_note =
      reads ? ", and as many preferring standbys for snapshot reads" : "";
  return OpenStore{.store = std::move(*store),
                   .in_memory = false,
                   .description = "PostgreSQL, " + std::to_string(settings.connections) +
                                  " connections" + standby_note,
                   .pool_gauges =
                       [postgres] {
                         const service::PoolStatistics now = postgres->pool_statistics();
                         return PoolGauges{.leased = now.leased, .waiting = now.waiting};
                       },
                   .reads = std::move(reads)};
#else
  return std::unexpected(
      std::string("this recipientd was built without PostgreSQL support; use --store memory"));
#endif
}

}  // namespace recipientd
