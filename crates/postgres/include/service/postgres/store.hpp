#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "service/api/service_error.hpp"
#include "service/db/store_records.hpp"
#include "service/postgres/options.hpp"
#include "service/postgres/pool.hpp"
#include "service/records/conflict_note.hpp"
#include "service/records/merged_recipient.hpp"
#include "service/store/recipient_store.hpp"

namespace service {

/// The library's `RecipientStore` kept in PostgreSQL, for any number of
/// threads: every call leases a connection of its `PostgresPool` for its
/// own duration and runs the `PostgresRepository` operation of that name on
/// it. A call that finds every connection leased waits at most the options'
/// `lease_timeout`, then gives `Unavailable` ("no database connection free
/// within N ms") without touching the database. Each operation is one
/// transaction in one round trip; a save with notes writes the record and
/// the notes in the same transaction, and every accepted save keeps its
/// version in the table of the recipients' history in that transaction
/// too; every version is kept, until the recipient is erased. Every
/// accepted write keeps its entry of the change feed in its own transaction
/// as well (see `PostgresRepository::read_changes` for how entries get their
/// positions). A database upgraded from a schema without history holds none
/// for the recipients it held: each one's history starts at its next save,
/// as the in-memory store's does for the contents it takes over; one
/// upgraded from a schema without a feed starts its feed empty, at the
/// upgrade. A write whose error
/// `is_outcome_unknown()` may have been applied; every other failed write
/// changed nothing.
class PostgresStore final : public RecipientStore {
 public:
  /// A store calling through `pool`, which it takes over.
  explicit PostgresStore(PostgresPool pool) noexcept;

  /// Opens a pool of `connections` connections (the first one creates or
  /// upgrades the schema) and a store over it; `Unavailable` when a
  /// connection cannot be opened. Throws std::invalid_argument when
  /// `connections` is 0.
  [[nodiscard]] static std::expected<std::unique_ptr<PostgresStore>, ServiceError> open(
      PostgresOptions options, std::size_t connections);

  /// See `RecipientStore::load_recipient`; links come ordered by `link_id`,
  /// items by `item_id` (bytewise).
  [[nodiscard]] std::expected<std::optional<StoredRecipient>, ServiceError> load_recipient(
      std::string_view recipient_key) override;
  /// See `RecipientStore::save_version` and `PostgresRepository::save_version`;
  /// a refused save writes nothing, and a stored version of INT64_MAX gives
  /// `version_limit_reached`.
  [[nodiscard]] std::expected<std::int64_t, SaveError> save_version(
      MergedRecipient record, std::int64_t expected_version,
      std::optional<std::vector<ConflictNote>> notes, VersionChange change) override;
  /// See `RecipientStore::list_versions`.
  [[nodiscard]] std::expected<std::vector<VersionSummary>, ServiceError> list_versions(
      std::string_view recipient_key, std::int64_t below_version, std::size_t limit) override;
  /// See `RecipientStore::load_version`.
  [[nodiscard]] std::expected<std::optional<RecipientVersion>, ServiceError> load_version(
      std::string_view recipient_key, std::optional<std::int64_t> version) override;
  /// See `RecipientStore::erase_recipient`.
  [[nodiscard]] std::expected<void, SaveError> erase_recipient(
      std::string_view recipient_key, std::int64_t expected_version,
      const WriteContext& context = {}) override;
  /// See `RecipientStore::store_conflict_notes`.
  [[nodiscard]] std::expected<void, ServiceError> store_conflict_notes(
      std::string_view recipient_key, std::vector<ConflictNote> notes) override;
  /// See `RecipientStore::load_conflict_notes`.
  [[nodiscard]] std::expected<std::vector<ConflictNote>, ServiceError> load_conflict_notes(
      std::string_view recipient_key) override;
  /// See `RecipientStore::put_link`.
  [[nodiscard]] std::expected<void, ServiceError> put_link(
      RecipientLink link, const WriteContext& context = {}) override;
  /// See `RecipientStore::put_item`.
  [[nodiscard]] std::expected<void, ServiceError> put_item(
      LinkedItem item, const WriteContext& context = {}) override;
  /// See `RecipientStore::remove_link`.
  [[nodiscard]] std::expected<bool, ServiceError> remove_link(
      std::string_view link_id, const WriteContext& context = {}) override;
  /// See `RecipientStore::remove_item`.
  [[nodiscard]] std::expected<bool, ServiceError> remove_item(
      std::string_view item_id, const WriteContext& context = {}) override;
  /// See `RecipientStore::read_changes` and `PostgresRepository::read_changes`.
  [[nodiscard]] std::expected<FeedPage, FeedError> read_changes(std::optional<FeedPosition> after,
                                                                std::size_t limit) override;
  /// See `RecipientStore::feed_head`.
  [[nodiscard]] std::expected<FeedPosition, ServiceError> feed_head() override;
  /// Succeeds when a connection is free within `lease_timeout` and the
  /// server answers on it.
  [[nodiscard]] std::expected<void, ServiceError> ping() override;

  /// The pool the store calls through (to lease a connection directly).
  [[nodiscard]] PostgresPool& pool() noexcept { return pool_; }
  /// The pool's connections leased and calls waiting now (see
  /// `PostgresPool::statistics`); thread-safe, reads only.
  [[nodiscard]] PoolStatistics pool_statistics() const { return pool_.statistics(); }

 private:
  PostgresPool pool_;
};

}  // namespace service
