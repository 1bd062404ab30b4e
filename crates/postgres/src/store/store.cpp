// The PostgreSQL store's life: opening its connections, closing them, and
// what it tells of them (the pool's statistics, a ping).
#include "service/postgres/store.hpp"

#include <array>
#include <bit>
#include <expected>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/binary_codec.hpp"
#include "connection/connection.hpp"
#include "store/pool.hpp"
#include "store/session.hpp"

namespace service {

// What `open` hands the constructor.
struct PostgresStore::Opened {
  std::unique_ptr<pg::Pool> pool;
  FeedIdentity feed_identity = 0;
};

namespace {

// The identity the database keeps for its feed, read on one of `pool`'s
// sessions.
std::expected<FeedIdentity, StoreError> read_feed_identity(pg::Pool& pool) {
  constexpr std::string_view operation = "open";
  auto lease = pool.try_lease(operation);
  if (!lease) {
    return std::unexpected(std::move(lease.error()));
  }
  pg::Session& session = **lease;
  const std::array queries{pg::Query{&session.statements.read_feed_identity}};
  return session.run(
      queries, operation,
      [&](std::vector<pg::Result>& results) -> FeedIdentity {
        const PGresult* row = results[0].get();
        if (PQntuples(row) != 1) {
          throw pg::DecodeError("the database keeps no identity of its change feed");
        }
        // The bigint's bits are the identity's.
        return std::bit_cast<FeedIdentity>(pg::read_int64(row, 0, 0));
      },
      pg::Session::Change::none);
}

}  // namespace

// Taken by value as the API promises; each connection gets its own copy.
std::expected<std::unique_ptr<PostgresStore>, StoreError> PostgresStore::open(
    PostgresOptions options,  // NOLINT(performance-unnecessary-value-param)
    std::size_t connections) {
  auto pool = pg::Pool::open(options, connections);
  if (!pool) {
    return std::unexpected(std::move(pool.error()));
  }
  auto identity = read_feed_identity(**pool);
  if (!identity) {
    return std::unexpected(std::move(identity.error()));
  }
  return std::make_unique<PostgresStore>(
      Opened{.pool = std::move(*pool), .feed_identity = *identity});
}

PostgresStore::PostgresStore(Opened opened) noexcept
    : pool_(std::move(opened.pool)), feed_identity_(opened.feed_identity) {}

PostgresStore::~PostgresStore() = default;

PoolStatistics PostgresStore::pool_statistics() const {
  return pool_->statistics();
}

FeedIdentity PostgresStore::feed_identity() const noexcept {
  return feed_identity_;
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
