// The PostgreSQL store's life: opening its connections, closing them, and
// what it tells of them (the pool's statistics, a ping).
#include "service/postgres/store.hpp"

#include <array>
#include <memory>
#include <utility>

#include "connection/connection.hpp"
#include "store/pool.hpp"
#include "store/session.hpp"

namespace service {

// What `open` hands the constructor.
struct PostgresStore::Opened {
  std::unique_ptr<pg::Pool> pool;
};

// Taken by value as the API promises; each connection gets its own copy.
std::expected<std::unique_ptr<PostgresStore>, StoreError> PostgresStore::open(
    PostgresOptions options,  // NOLINT(performance-unnecessary-value-param)
    std::size_t connections) {
  auto pool = pg::Pool::open(options, connections);
  if (!pool) {
    return std::unexpected(std::move(pool.error()));
  }
  return std::make_unique<PostgresStore>(Opened{.pool = std::move(*pool)});
}

PostgresStore::PostgresStore(Opened opened) noexcept : pool_(std::move(opened.pool)) {}

PostgresStore::~PostgresStore() = default;

PoolStatistics PostgresStore::pool_statistics() const {
  return pool_->statistics();
}

std::expected<void, StoreError> PostgresStore::ping() {
  auto lease = pool_->try_lease("ping");
  if (!lease) {
    return std::unexpected(std::move(lease.error()));
  }
  pg::Session& session = **lease;
  const std::array queries{pg::Query{&session.statements.ping}};
  return session.run(queries, "ping", pg::Session::Change::none);
}

}  // namespace service
