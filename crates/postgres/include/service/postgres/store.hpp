#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "service/db/store_records.hpp"
#include "service/postgres/options.hpp"
#include "service/records/conflict_note.hpp"
#include "service/records/merged_recipient.hpp"
#include "service/store/change_feed.hpp"
#include "service/store/history.hpp"
#include "service/store/recipient_store.hpp"
#include "service/store/store_error.hpp"

namespace service {

namespace pg {
class Pool;
}  // namespace pg

/// How the store's connections are used at one moment.
struct PoolStatistics {
  std::size_t size = 0;     ///< connections the store holds
  std::size_t leased = 0;   ///< of them, serving a call now
  std::size_t waiting = 0;  ///< calls waiting for a free one
};

/// One save of a batch: the record and the version its writer quotes.
struct RecipientSave {
  MergedRecipient record{};         ///< saved under its `github_login`
  std::int64_t expected_version{};  ///< the version the writer loaded
};

/// The outcome of one save of a batch: the new version, or the conflict.
using RecipientSaveResult = std::expected<std::int64_t, VersionConflict>;

/// The library's `RecipientStore` kept in PostgreSQL, with the contract of
/// the in-memory store: the same versioned save, notes replaced whole, a
/// load of a record with its links and their active items. Keys and texts
/// are exact byte strings (NUL bytes and bytes that are not UTF-8 included),
/// kept one column per field.
///
/// The store holds a fixed number of connections, for any number of
/// threads: every call leases one for its own duration. A call that finds
/// every connection leased waits at most the options' `lease_timeout`, then
/// gives `Unavailable` ("PostgreSQL store: <operation>: no database
/// connection free within N ms") without touching the database.
///
/// Every operation is atomic, is one transaction in one round trip to the
/// server, and is safe against every other write of the same key from any
/// other connection. A save with notes writes the record and the notes in
/// the same transaction, and every accepted save keeps its version in the
/// table of the recipients' history in that transaction too; every version
/// is kept, until the recipient is erased. Every accepted write keeps its
/// entry of the change feed in its own transaction as well (see
/// `read_changes` for how entries get their positions).
///
/// Any operation can also fail with a `StoreError` of code `Unavailable`,
/// whose message says what failed (never the password or the connection
/// string): the server is unreachable, refused, timed out, or holds a
/// schema newer than this library. A failed write changed nothing, unless
/// its error's code is `OutcomeUnknown`: the request went out and the
/// connection broke, or no answer came within the statement timeout, so the
/// write may or may not have been applied (a write is never sent twice; a
/// read is never `OutcomeUnknown`). A
/// connection the server closed while it sat idle (a restart, an ended
/// session) is noticed before anything is sent on it, and the call goes out
/// on a fresh connection; a failed call leaves its connection usable (the
/// next call on it connects again by itself).
///
/// A database upgraded from a schema without history holds none for the
/// recipients it held: each one's history starts at its next save, as the
/// in-memory store's does for the contents it takes over; one upgraded from
/// a schema without a feed starts its feed empty, at the upgrade.
class PostgresStore final : public RecipientStore {
  struct Opened;

 public:
  /// Opens `connections` connections (the first one creates or upgrades the
  /// schema, idempotently: processes that start at once end with one
  /// schema) and a store over them. `Unavailable` when a connection cannot
  /// be opened within `connect_timeout`, the server refuses, or it holds a
  /// newer schema (which is left unchanged); with `read_only`, also when the
  /// database does not hold this library's schema. Throws
  /// std::invalid_argument when `connections` is 0.
  [[nodiscard]] static std::expected<std::unique_ptr<PostgresStore>, StoreError> open(
      PostgresOptions options, std::size_t connections);

  /// The store over the connections `open` made; for `open` only.
  explicit PostgresStore(Opened opened) noexcept;
  PostgresStore(const PostgresStore&) = delete;
  PostgresStore& operator=(const PostgresStore&) = delete;
  PostgresStore(PostgresStore&&) = delete;
  PostgresStore& operator=(PostgresStore&&) = delete;
  /// Closes every connection.
  ~PostgresStore() override;

  /// See `RecipientStore::load_recipient`; links come ordered by `link_id`,
  /// items by `item_id` (bytewise).
  [[nodiscard]] std::expected<std::optional<StoredRecipient>, StoreError> load_recipient(
      std::string_view recipient_key) override;
  /// See `RecipientStore::save_version`. One statement keeps the record, its
  /// notes (those given, else the ones kept), the provenance `next_provenance`
  /// would make of the replaced version (computed by the server from that
  /// version's row), the server's time, the actor, the kind and the inputs
  /// as a new version: no other writer can come between the check and the
  /// write. A refused save writes nothing (a refusal costs no commit), and a
  /// stored version of INT64_MAX gives `version_limit_reached`.
  [[nodiscard]] std::expected<std::int64_t, StoreError> save_version(
      MergedRecipient record, std::int64_t expected_version,
      std::optional<std::vector<ConflictNote>> notes, VersionChange change) override;
  /// Applies `saves` in order, in one transaction sent in one pipeline (one
  /// round trip for the whole batch): each entry behaves as `save_recipient`
  /// would at its place, a later entry seeing the earlier ones. Returns one
  /// outcome per entry, in order. On a failure the batch was kept wholly or
  /// not at all: not at all when the error is `Unavailable`, either way when
  /// it is `OutcomeUnknown`. Rows are written in an order of their own, the
  /// same for every batch, so that batches of the same keys never deadlock.
  /// Throws std::overflow_error, keeping nothing of the batch, when an entry
  /// would raise a version past INT64_MAX.
  [[nodiscard]] std::expected<std::vector<RecipientSaveResult>, StoreError> save_recipients(
      std::vector<RecipientSave> saves);
  /// See `RecipientStore::list_versions`: one statement, one snapshot.
  [[nodiscard]] std::expected<std::vector<VersionSummary>, StoreError> list_versions(
      std::string_view recipient_key, std::int64_t below_version, std::size_t limit) override;
  /// See `RecipientStore::load_version`: one statement, one snapshot.
  [[nodiscard]] std::expected<std::optional<RecipientVersion>, StoreError> load_version(
      std::string_view recipient_key, std::optional<std::int64_t> version) override;
  /// See `RecipientStore::erase_recipient`: one statement removes the
  /// record, its notes, its history, its links and their items (active or
  /// not) and withdraws the login's entries from the change feed, keeping one
  /// `erase` entry by `context.actor`; a refusal writes nothing.
  [[nodiscard]] std::expected<void, StoreError> erase_recipient(
      std::string_view recipient_key, std::int64_t expected_version,
      const WriteContext& context = {}) override;
  /// See `RecipientStore::store_conflict_notes`: one upsert of one row, so
  /// writers racing on one key end with one of their lists, whole. The key
  /// need not have a record.
  [[nodiscard]] std::expected<void, StoreError> store_conflict_notes(
      std::string_view recipient_key, std::vector<ConflictNote> notes) override;
  /// See `RecipientStore::load_conflict_notes`.
  [[nodiscard]] std::expected<std::vector<ConflictNote>, StoreError> load_conflict_notes(
      std::string_view recipient_key) override;
  /// See `RecipientStore::put_link`; its feed entry in the same statement.
  [[nodiscard]] std::expected<void, StoreError> put_link(RecipientLink link,
                                                         const WriteContext& context = {}) override;
  /// See `RecipientStore::put_item`; its feed entry in the same statement.
  [[nodiscard]] std::expected<void, StoreError> put_item(LinkedItem item,
                                                         const WriteContext& context = {}) override;
  /// See `RecipientStore::remove_link`; its feed entry in the same statement.
  [[nodiscard]] std::expected<bool, StoreError> remove_link(
      std::string_view link_id, const WriteContext& context = {}) override;
  /// See `RecipientStore::remove_item`; its feed entry in the same statement.
  [[nodiscard]] std::expected<bool, StoreError> remove_item(
      std::string_view item_id, const WriteContext& context = {}) override;
  /// See `RecipientStore::read_changes`. Every accepted write keeps its
  /// entry in its own transaction, without a position; a read first gives
  /// positions to the committed entries that wait for one when its page
  /// would otherwise end short (one short transaction under the feed's
  /// lock), and prunes what lies outside the options' `feed_retention` when
  /// a prune is due (once a second, or as soon as 100 positions lie outside
  /// it). Positions follow the order in which entries were numbered, so a
  /// reader that has read up to a position never misses an entry below it,
  /// whenever that entry's write committed. One round trip, two when
  /// entries wait for positions.
  [[nodiscard]] std::expected<FeedPage, StoreError> read_changes(std::optional<FeedPosition> after,
                                                                 std::size_t limit) override;
  /// See `RecipientStore::feed_head`: the newest position kept, after giving
  /// positions to the committed entries that wait for one.
  [[nodiscard]] std::expected<FeedPosition, StoreError> feed_head() override;
  /// See `RecipientStore::feed_identity`: the database's, drawn at random
  /// when its schema gained the feed's identity and kept in it (so the same
  /// through restarts, and on a standby), read once when the store opens.
  [[nodiscard]] FeedIdentity feed_identity() const noexcept override;
  /// Succeeds when a connection is free within `lease_timeout` and the
  /// server answers on it now (connecting again if needed).
  [[nodiscard]] std::expected<void, StoreError> ping() override;

  /// The connections serving a call and the calls waiting for one, read
  /// together at one moment. Thread-safe; reads only (briefly takes the lock
  /// the calls take to lease), so a metrics scrape may call it at any time.
  [[nodiscard]] PoolStatistics pool_statistics() const;

 private:
  std::unique_ptr<pg::Pool> pool_;
  FeedIdentity feed_identity_;
};

}  // namespace service
