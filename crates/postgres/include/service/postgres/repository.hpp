#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "service/api/recipients.hpp"
#include "service/api/service_error.hpp"
#include "service/db/store_records.hpp"
#include "service/postgres/options.hpp"
#include "service/records/conflict_note.hpp"
#include "service/records/merged_recipient.hpp"
#include "service/store/history.hpp"
#include "service/store/recipient_store.hpp"

namespace service {

/// One save of a batch: the record and the version its writer quotes.
struct RecipientSave {
  MergedRecipient record{};         ///< saved under its `github_login`
  std::int64_t expected_version{};  ///< the version the writer loaded
};

/// The outcome of one save of a batch: the new version, or the conflict.
using RecipientSaveResult = std::expected<std::int64_t, VersionConflict>;

/// The recipient store kept in PostgreSQL, with the contract of the in-memory
/// `RecipientRepository`: the same versioned save, notes replaced whole, and
/// a load of a record with its links and their active items. Keys and texts
/// are exact byte strings (NUL bytes and bytes that are not UTF-8 included),
/// kept one column per field.
///
/// Every operation is atomic, costs one round trip to the server, and is
/// safe against every other write of the same key from any other
/// connection. Any of them can also fail with a `ServiceError` of kind
/// `Unavailable`, whose message says what failed (never the password or the
/// connection string): the server is unreachable, refused, timed out, or
/// holds a schema newer than this library. A failed write changed nothing,
/// unless its error `is_outcome_unknown()`: the request went out and the
/// connection broke, or no answer came within the statement timeout, so the
/// write may or may not have been applied (a write is never sent twice).
/// A connection the server closed while it sat idle (a restart, an ended
/// session) is noticed before anything is sent on it, and the call goes out
/// on a fresh connection. A failed call leaves the object usable: the next
/// call connects again by itself.
///
/// One object is one connection and is used by one thread at a time; see
/// `PostgresStore` for a multi-threaded service. A moved-from object may
/// only be assigned to or destroyed.
class PostgresRepository {
 public:
  /// Connects and creates or upgrades the schema (idempotent; processes that
  /// start at once end with one schema). `Unavailable` when the server cannot
  /// be reached within `connect_timeout`, refuses, or holds a newer schema
  /// (which is left unchanged).
  [[nodiscard]] static std::expected<PostgresRepository, ServiceError> open(
      PostgresOptions options);

  /// Takes over `other`'s connection; `other` may only be destroyed or
  /// assigned to.
  PostgresRepository(PostgresRepository&& other) noexcept;
  /// Closes the connection held, then takes over `other`'s.
  PostgresRepository& operator=(PostgresRepository&& other) noexcept;
  PostgresRepository(const PostgresRepository&) = delete;
  PostgresRepository& operator=(const PostgresRepository&) = delete;
  /// Closes the connection.
  ~PostgresRepository();

  /// Saves `record` under its `github_login` with an expected-version check
  /// and, when `notes` is given, replaces the recipient's conflict notes
  /// with them in the same transaction.
  ///
  /// No record under the key: stores it with version 1, whatever
  /// `expected_version` says, and returns 1. A record whose version equals
  /// `expected_version`: replaces it whole with version + 1 and returns that.
  /// Otherwise `VersionConflict{expected_version, stored version}`, and
  /// nothing changes (nothing is written either: a refusal costs no commit).
  /// The `version` the record carries is always overwritten. One statement:
  /// no other writer can come between the check and the write.
  ///
  /// Throws std::overflow_error, leaving the store unchanged, when the stored
  /// version is INT64_MAX and would have to be raised.
  ///
  /// Keeps the saved record as a version of the recipient's history, as
  /// `save_version` does for an anonymous merge without inputs whose every
  /// field's source is `None`.
  [[nodiscard]] std::expected<std::int64_t, SaveError> save_recipient(
      MergedRecipient record, std::int64_t expected_version,
      std::optional<std::vector<ConflictNote>> notes = std::nullopt);

  /// `save_recipient` of a save that `change` describes, with the contract
  /// of `RecipientStore::save_version`: in the same statement, the saved
  /// record, its notes (those given, else the ones kept), the provenance
  /// `next_provenance` would make of the replaced version (computed by the
  /// server from that version's row), the server's time, the actor, the
  /// kind and the inputs are kept as a new version. A refusal writes no
  /// version. A change whose kind is not `Merge` never stores a new key: it
  /// fails with `recipient_not_found(record.github_login)`.
  [[nodiscard]] std::expected<std::int64_t, SaveError> save_version(
      MergedRecipient record, std::int64_t expected_version,
      std::optional<std::vector<ConflictNote>> notes, VersionChange change);

  /// See `RecipientStore::list_versions`: one statement, one snapshot.
  [[nodiscard]] std::expected<std::vector<VersionSummary>, ServiceError> list_versions(
      std::string_view recipient_key, std::int64_t below_version, std::size_t limit);

  /// See `RecipientStore::load_version`: one statement, one snapshot.
  [[nodiscard]] std::expected<std::optional<RecipientVersion>, ServiceError> load_version(
      std::string_view recipient_key, std::optional<std::int64_t> version);

  /// See `RecipientStore::erase_recipient`: one statement removes the
  /// record, its notes, its history, its links and their items (active or
  /// not) and withdraws the login's entries from the change feed, keeping one
  /// `erase` entry by `context.actor`; a refusal writes nothing.
  [[nodiscard]] std::expected<void, SaveError> erase_recipient(std::string_view recipient_key,
                                                               std::int64_t expected_version,
                                                               const WriteContext& context = {});

  /// Applies `saves` in order, in one transaction sent in one pipeline (one
  /// round trip for the whole batch): each entry behaves as `save_recipient`
  /// would at its place, a later entry seeing the earlier ones. Returns one
  /// outcome per entry, in order. On `Unavailable` the batch was kept
  /// wholly or not at all (not at all, unless the error
  /// `is_outcome_unknown()`). Rows are written in an order of their own, the
  /// same for every batch, so that batches of the same keys never deadlock.
  /// Throws std::overflow_error, keeping nothing of the batch, when an entry
  /// would raise a version past INT64_MAX.
  [[nodiscard]] std::expected<std::vector<RecipientSaveResult>, ServiceError> save_recipients(
      std::vector<RecipientSave> saves);

  /// Replaces the notes kept for `recipient_key` with `notes`, in one
  /// transaction (never appends; an empty list replaces too). The key need
  /// not have a record. Writers racing on one key end with one of their
  /// lists, whole.
  [[nodiscard]] std::expected<void, ServiceError> store_conflict_notes(
      std::string_view recipient_key, std::vector<ConflictNote> notes);

  /// The record under `recipient_key`, the links whose `recipient_key` is
  /// that key and the active items of those links, read from one consistent
  /// snapshot of the database; absent when no record is stored under the
  /// key. Links come ordered by `link_id`, items by `item_id` (bytewise).
  [[nodiscard]] std::expected<std::optional<StoredRecipient>, ServiceError> load_recipient(
      std::string_view recipient_key);

  /// Keeps `link` under its `link_id`, replacing any link with that id; its
  /// feed entry (see `RecipientStore::put_link`) in the same statement.
  [[nodiscard]] std::expected<void, ServiceError> put_link(RecipientLink link,
                                                           const WriteContext& context = {});
  /// Keeps `item` under its `item_id`, replacing any item with that id; its
  /// feed entry (see `RecipientStore::put_item`) in the same statement.
  [[nodiscard]] std::expected<void, ServiceError> put_item(LinkedItem item,
                                                           const WriteContext& context = {});
  /// Removes the link with `link_id`; true when there was one. Its items
  /// stay. A removal keeps its feed entry in the same statement.
  [[nodiscard]] std::expected<bool, ServiceError> remove_link(std::string_view link_id,
                                                              const WriteContext& context = {});
  /// Removes the item with `item_id`; true when there was one. A removal
  /// keeps its feed entry in the same statement.
  [[nodiscard]] std::expected<bool, ServiceError> remove_item(std::string_view item_id,
                                                              const WriteContext& context = {});

  /// See `RecipientStore::read_changes`. Every accepted write keeps its
  /// entry in its own transaction, without a position; a read first gives
  /// positions to the committed entries that wait for one when its page
  /// would otherwise end short (one short transaction under the feed's
  /// lock), and prunes what lies outside the options' `feed_retention` when
  /// a prune is due (once a second, or as soon as 100 positions lie outside
  /// it). Positions follow the order in
  /// which entries were numbered, so a reader that has read up to a position
  /// never misses an entry below it, whenever that entry's write committed.
  /// One round trip, two when entries wait for positions.
  [[nodiscard]] std::expected<FeedPage, FeedError> read_changes(std::optional<FeedPosition> after,
                                                                std::size_t limit);
  /// See `RecipientStore::feed_head`: the newest position kept, after giving
  /// positions to the committed entries that wait for one.
  [[nodiscard]] std::expected<FeedPosition, ServiceError> feed_head();

  /// The notes kept for `recipient_key`, in the order they were stored;
  /// empty when none are kept.
  [[nodiscard]] std::expected<std::vector<ConflictNote>, ServiceError> load_conflict_notes(
      std::string_view recipient_key);

  /// Succeeds when the server answers now (connecting again if needed);
  /// `Unavailable` otherwise.
  [[nodiscard]] std::expected<void, ServiceError> ping();

 private:
  struct Rep;
  explicit PostgresRepository(std::unique_ptr<Rep> rep) noexcept;
  std::unique_ptr<Rep> rep_;
};

/// The snapshot of the recipient stored under `recipient_key`, built by
/// `build_recipient_snapshot` from one `load_recipient`:
/// `recipient_not_found(recipient_key)` when no record is stored under it,
/// `Unavailable` when the database cannot serve the load.
[[nodiscard]] std::expected<RecipientSnapshot, ServiceError> get_recipient_snapshot(
    PostgresRepository& repository, std::string_view recipient_key);

}  // namespace service
