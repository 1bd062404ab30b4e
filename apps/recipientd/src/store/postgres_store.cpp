/*
 * Serves the store interface from a pool of PostgreSQL connections. Each method leases a
 * connection, makes the library call on it and passes the result through `hidden`, which logs the
 * details of an unavailable database and gives the caller a neutral message. `save` does more: it
 * can make two calls on one lease and translates the library's errors into `SaveFailure`.
 * `open_postgres_store` opens the pool first, so a store object exists only once that has
 * succeeded.
 */
#include "store/postgres_store.hpp"

#include <stdexcept>
#include <utility>

#include <service/postgres.hpp>

#include "observe/log.hpp"

namespace recipientd {

namespace {

// What a client is told when the database cannot serve: the details (socket
// paths, host names, server messages) go to the log only.
template <typename Value>
std::expected<Value, service::ServiceError> hidden(
    std::expected<Value, service::ServiceError> result) {
  // Only `Unavailable` is replaced; other errors, such as `NotFound` or `Conflict`, reach the
  // caller with their own text.
  if (!result && result.error().kind() == service::ServiceError::Kind::Unavailable) {
    write_log_line("recipientd: " + result.error().message());
    return std::unexpected(service::ServiceError(service::ServiceError::Kind::Unavailable,
                                                 "the database cannot serve the request now"));
  }
  return result;
}

class PostgresStore final : public RecipientStore {
 public:
  explicit PostgresStore(service::PostgresPool pool) noexcept : pool_(std::move(pool)) {}

  std::expected<std::optional<service::StoredRecipient>, service::ServiceError> load(
      std::string_view key) override {
    // The lease is a temporary that lives until the end of this full expression, so it is held for
    // the whole library call and released on return.
    return hidden(pool_.lease()->load_recipient(key));
  }

  std::expected<std::int64_t, SaveFailure> save(
      service::MergedRecipient record, std::int64_t expected_version,
      std::optional<std::vector<service::ConflictNote>> notes) override {
    // Copied first, since `record` is moved into the library call while the login is still needed
    // for the notes and the overflow message.
    std::string key = record.github_login;
    // A named lease, unlike in the other methods, so that the save and the notes use the same
    // connection.
    const auto connection = pool_.lease();
    try {
      auto saved = connection->save_recipient(std::move(record), expected_version);
      if (!saved) {
        // A version conflict is an answer for the client, not a database failure, so it is passed
        // on without `hidden`.
        if (const auto* conflict = std::get_if<service::VersionConflict>(&saved.error())) {
          return std::unexpected(SaveFailure{*conflict});
        }
        // `hidden` works on an `expected`, so the bare error is wrapped in one and taken out
        // again. `void` has to be spelled out because it cannot be deduced from `std::unexpected`.
        return std::unexpected(SaveFailure{
            hidden<void>(std::unexpected(std::get<service::ServiceError>(saved.error()))).error()});
      }
      if (notes) {
        if (auto stored = hidden(connection->store_conflict_notes(key, std::move(*notes)));
            !stored) {
          return std::unexpected(SaveFailure{std::move(stored.error())});
        }
      }
      return *saved;
    } catch (const std::overflow_error&) {
      // Gives the same `Conflict` and wording as the memory store, so the caller sees no
      // difference between the backends.
      return std::unexpected(SaveFailure{service::ServiceError(
          service::ServiceError::Kind::Conflict,
          "the version of recipient " + key + " is at its limit; it cannot be saved again")});
    }
  }

  std::expected<std::vector<service::ConflictNote>, service::ServiceError> load_conflict_notes(
      std::string_view key) override {
    return hidden(pool_.lease()->load_conflict_notes(key));
  }

  std::expected<void, service::ServiceError> put_link(service::RecipientLink link) override {
    return hidden(pool_.lease()->put_link(std::move(link)));
  }

  std::expected<void, service::ServiceError> put_item(service::LinkedItem item) override {
    return hidden(pool_.lease()->put_item(std::move(item)));
  }

  std::expected<bool, service::ServiceError> remove_link(std::string_view link_id) override {
    return hidden(pool_.lease()->remove_link(link_id));
  }

  std::expected<bool, service::ServiceError> remove_item(std::string_view item_id) override {
    return hidden(pool_.lease()->remove_item(item_id));
  }

  std::expected<void, service::ServiceError> ping() override {
    return hidden(pool_.lease()->ping());
  }

 private:
  service::PostgresPool pool_;
};

}  // namespace

std::expected<std::unique_ptr<RecipientStore>, std::string> open_postgres_store(
    std::string_view conninfo, std::size_t pool_size) {
  auto pool = service::PostgresPool::open(
      service::PostgresOptions{.conninfo = std::string(conninfo)}, pool_size);
  // The library's own message is kept here, as this text goes to whoever opens the store and not
  // through `hidden`.
  if (!pool) {
    return std::unexpected("cannot open the PostgreSQL store: " + pool.error().message());
  }
  return std::make_unique<PostgresStore>(std::move(*pool));
}

}  // namespace recipientd
