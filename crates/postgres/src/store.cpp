/*
 * Runs the store's operations over a pool of PostgreSQL connections: an operation leases one
 * PostgresRepository, forwards its arguments to the method of the same name there, and hands back
 * that method's result. A lease that can't be had becomes the operation's error, and nothing is
 * sent for it. Most operations go through on_lease; those whose error type is SaveError or
 * FeedError take the lease themselves and wrap its ServiceError. The pool is the only state kept
 * here, so two calls in a row may run on different connections and share no transaction or
 * snapshot.
 */
#include "service/postgres/store.hpp"

#include <stdexcept>
#include <string>
#include <utility>

namespace service {
namespace {

// Runs `call` on a connection leased within the pool's lease timeout;
// `operation` names the call in the error of a lease that came too late.
template <typename Result, typename Call>
Result on_lease(PostgresPool& pool, std::string_view operation, Call call) {
  // The lease is a local, so it is held until `call` has returned and its result is built. `call`
  // runs at most once, and before on_lease returns, which is why the lambdas below may capture
  // their caller's parameters by reference and move from them.
  auto lease = pool.try_lease(operation);
  if (!lease) {
    return Result{std::unexpect, std::move(lease.error())};
  }
  // The first dereference takes the lease out of the expected, the second reaches the connection
  // it holds.
  return call(**lease);
}

}  // namespace

PostgresStore::PostgresStore(PostgresPool pool) noexcept : pool_(std::move(pool)) {}

// A store exists only around a pool that opened: when opening fails, the pool's error is returned
// and no store is built.
std::expected<std::unique_ptr<PostgresStore>, ServiceError> PostgresStore::open(
    PostgresOptions options, std::size_t connections) {
  auto pool = PostgresPool::open(std::move(options), connections);
  if (!pool) {
    return std::unexpected(std::move(pool.error()));
  }
  return std::make_unique<PostgresStore>(std::move(*pool));
}

std::expected<std::optional<StoredRecipient>, ServiceError> PostgresStore::load_recipient(
    std::string_view recipient_key) {
  using Result = std::expected<std::optional<StoredRecipient>, ServiceError>;
  return on_lease<Result>(pool_, "load_recipient", [&](PostgresRepository& connection) {
    return connection.load_recipient(recipient_key);
  });
}

std::expected<std::int64_t, SaveError> PostgresStore::save_version(
    MergedRecipient record, std::int64_t expected_version,
    std::optional<std::vector<ConflictNote>> notes, VersionChange change) {
  // A late lease is reported under the name save_recipient, not save_version.
  auto lease = pool_.try_lease("save_recipient");
  if (!lease) {
    return std::unexpected(SaveError{std::move(lease.error())});
  }
  // Copied before `record` is moved from below: the handler still needs the key once the record is
  // gone.
  const std::string key = record.github_login;
  try {
    return (*lease)->save_version(std::move(record), expected_version, std::move(notes),
                                  std::move(change));
  } catch (const std::overflow_error&) {
    // A std::overflow_error from the save is turned into an ordinary SaveError naming the key, so
    // callers see it as a refused result. Other exceptions pass through, and so would one from
    // try_lease, which runs before the try block.
    return std::unexpected(SaveError{version_limit_reached(key)});
  }
}

std::expected<std::vector<VersionSummary>, ServiceError> PostgresStore::list_versions(
    std::string_view recipient_key, std::int64_t below_version, std::size_t limit) {
  using Result = std::expected<std::vector<VersionSummary>, ServiceError>;
  return on_lease<Result>(pool_, "list_versions", [&](PostgresRepository& connection) {
    return connection.list_versions(recipient_key, below_version, limit);
  });
}

std::expected<std::optional<RecipientVersion>, ServiceError> PostgresStore::load_version(
    std::string_view recipient_key, std::optional<std::int64_t> version) {
  using Result = std::expected<std::optional<RecipientVersion>, ServiceError>;
  return on_lease<Result>(pool_, "load_version", [&](PostgresRepository& connection) {
    return connection.load_version(recipient_key, version);
  });
}

std::expected<void, SaveError> PostgresStore::erase_recipient(std::string_view recipient_key,
                                                              std::int64_t expected_version,
                                                              const WriteContext& context) {
  using Result = std::expected<void, SaveError>;
  auto lease = pool_.try_lease("erase_recipient");
  if (!lease) {
    // The success type is void, so the error is built in place with std::unexpect, as the
    // ServiceError alternative of SaveError; a version conflict can come only from the
    // connection's own call below.
    return Result{std::unexpect, SaveError{std::move(lease.error())}};
  }
  return (*lease)->erase_recipient(recipient_key, expected_version, context);
}

std::expected<void, ServiceError> PostgresStore::store_conflict_notes(
    std::string_view recipient_key, std::vector<ConflictNote> notes) {
  using Result = std::expected<void, ServiceError>;
  return on_lease<Result>(pool_, "store_conflict_notes", [&](PostgresRepository& connection) {
    // Moving from the captured `notes` is sound because the lambda runs at most once; if no lease
    // is had, the list is simply dropped.
    return connection.store_conflict_notes(recipient_key, std::move(notes));
  });
}

std::expected<std::vector<ConflictNote>, ServiceError> PostgresStore::load_conflict_notes(
    std::string_view recipient_key) {
  using Result = std::expected<std::vector<ConflictNote>, ServiceError>;
  return on_lease<Result>(pool_, "load_conflict_notes", [&](PostgresRepository& connection) {
    return connection.load_conflict_notes(recipient_key);
  });
}

std::expected<void, ServiceError> PostgresStore::put_link(RecipientLink link,
                                                          const WriteContext& context) {
  using Result = std::expected<void, ServiceError>;
  return on_lease<Result>(pool_, "put_link", [&](PostgresRepository& connection) {
    return connection.put_link(std::move(link), context);
  });
}

std::expected<void, ServiceError> PostgresStore::put_item(LinkedItem item,
                                                          const WriteContext& context) {
  using Result = std::expected<void, ServiceError>;
  return on_lease<Result>(pool_, "put_item", [&](PostgresRepository& connection) {
    return connection.put_item(std::move(item), context);
  });
}

std::expected<bool, ServiceError> PostgresStore::remove_link(std::string_view link_id,
                                                             const WriteContext& context) {
  using Result = std::expected<bool, ServiceError>;
  return on_lease<Result>(pool_, "remove_link", [&](PostgresRepository& connection) {
    return connection.remove_link(link_id, context);
  });
}

std::expected<bool, ServiceError> PostgresStore::remove_item(std::string_view item_id,
                                                             const WriteContext& context) {
  using Result = std::expected<bool, ServiceError>;
  return on_lease<Result>(pool_, "remove_item", [&](PostgresRepository& connection) {
    return connection.remove_item(item_id, context);
  });
}

std::expected<FeedPage, FeedError> PostgresStore::read_changes(std::optional<FeedPosition> after,
                                                               std::size_t limit) {
  auto lease = pool_.try_lease("read_changes");
  if (!lease) {
    // The lease's ServiceError is wrapped in a FeedError, so a caller handles it together with the
    // errors of the read itself.
    return std::unexpected(FeedError{std::move(lease.error())});
  }
  return (*lease)->read_changes(after, limit);
}

std::expected<FeedPosition, ServiceError> PostgresStore::feed_head() {
  using Result = std::expected<FeedPosition, ServiceError>;
  return on_lease<Result>(pool_, "feed_head",
                          [](PostgresRepository& connection) { return connection.feed_head(); });
}

std::expected<void, ServiceError> PostgresStore::ping() {
  using Result = std::expected<void, ServiceError>;
  // A ping needs a lease like the other calls, so it also fails when no connection comes free
  // within the lease timeout, even if the server is answering.
  return on_lease<Result>(pool_, "ping",
                          [](PostgresRepository& connection) { return connection.ping(); });
}

}  // namespace service
