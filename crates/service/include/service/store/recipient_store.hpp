#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "service/db/store_records.hpp"
#include "service/records/conflict_note.hpp"
#include "service/records/merged_recipient.hpp"
#include "service/store/change_feed.hpp"
#include "service/store/history.hpp"
#include "service/store/store_error.hpp"

namespace service {

/// The error of a save refused because the version stored under
/// `recipient_key` is INT64_MAX and cannot be raised: code `Conflict`, with the
/// message `the version of recipient <key> is at its limit; it cannot be
/// saved again`, the key exactly as given. Every store turns its version
/// overflow (std::overflow_error from the repository's save) into this error.
[[nodiscard]] StoreError version_limit_reached(std::string_view recipient_key);

/// The recipient store as a service shares it: every operation of the
/// store's contract, safe to call from any number of threads at once, each
/// one atomic. Keys and texts are exact byte strings.
///
/// Every operation fails with a `StoreError`. Any may fail with `Unavailable`
/// when the store cannot serve it now. A failed write changed nothing, unless
/// its error is `OutcomeUnknown` (the request reached the store and no answer
/// came back). The in-memory implementation never fails either way.
class RecipientStore {
 public:
  RecipientStore() = default;
  RecipientStore(const RecipientStore&) = delete;
  RecipientStore& operator=(const RecipientStore&) = delete;
  RecipientStore(RecipientStore&&) = delete;
  RecipientStore& operator=(RecipientStore&&) = delete;
  virtual ~RecipientStore() = default;

  /// Deep copies of the record under `recipient_key`, its links and their
  /// active items, read at one moment; absent when no record is stored.
  [[nodiscard]] virtual std::expected<std::optional<StoredRecipient>, StoreError> load_recipient(
      std::string_view recipient_key) = 0;

  /// Saves `record` under its `github_login` quoting `expected_version` (a
  /// first save succeeds whatever it quotes and gives version 1; otherwise
  /// the stored version must equal it and becomes version + 1, else the save
  /// fails with `StoreError::version_conflict` for the key) and, when
  /// `notes` is given, replaces the recipient's conflict notes with them in
  /// the same atomic step: no reader ever sees the new record beside the old
  /// notes, or the reverse.
  ///
  /// The same step keeps the saved record as a new version of the
  /// recipient's history: its notes (those given, else the ones kept), the
  /// provenance `next_provenance` makes of the replaced version and
  /// `change.sources` (with `change.actor` and the store's clock as the
  /// time), `change.kind`, `change.actor` and `change.inputs`. The versions
  /// it replaced stay (see each store for a bound on how many).
  ///
  /// A save whose `change.kind` is not `Merge` needs a stored record: with
  /// none it fails with `recipient_not_found(record.github_login)`, so an
  /// override or a revert never brings an erased recipient back.
  ///
  /// A refused save changes nothing. When the stored version is INT64_MAX
  /// and cannot be raised, fails with `version_limit_reached(record.github_login)`,
  /// changing nothing.
  [[nodiscard]] virtual std::expected<std::int64_t, StoreError> save_version(
      MergedRecipient record, std::int64_t expected_version,
      std::optional<std::vector<ConflictNote>> notes, VersionChange change) = 0;

  /// `save_version` with an anonymous change of kind `Merge`, without
  /// inputs, every field's source `None`: for a caller that saves a record it
  /// made itself.
  [[nodiscard]] std::expected<std::int64_t, StoreError> save_recipient(
      MergedRecipient record, std::int64_t expected_version,
      std::optional<std::vector<ConflictNote>> notes);

  /// The kept versions of the recipient stored under `recipient_key` whose
  /// numbers are below `below_version`, newest first, at most `limit` of
  /// them, read at one moment. Versions are dense, so a caller that pages on
  /// from the last number it got never skips or repeats one while new
  /// versions arrive. `recipient_not_found(recipient_key)` when no record is
  /// stored.
  [[nodiscard]] virtual std::expected<std::vector<VersionSummary>, StoreError> list_versions(
      std::string_view recipient_key, std::int64_t below_version, std::size_t limit) = 0;

  /// Version `version` of the recipient stored under `recipient_key`, or
  /// the current version when `version` is absent; absent when no record is
  /// stored or that version was never stored or is no longer kept.
  [[nodiscard]] virtual std::expected<std::optional<RecipientVersion>, StoreError> load_version(
      std::string_view recipient_key, std::optional<std::int64_t> version) = 0;

  /// Removes the record stored under `recipient_key`, its notes, its whole
  /// history, its links and their items (active or not), in one atomic step,
  /// when its version equals `expected_version`; a record saved under the
  /// key afterwards starts at version 1. `recipient_not_found(recipient_key)`
  /// when no record is stored, `StoreError::version_conflict` when the version
  /// is another; a refused erasure removes nothing.
  /// In the change feed, the same step withdraws every earlier entry naming
  /// the key (its saves, the link and item entries naming it, an earlier
  /// erasure's entry) and appends one `Erase` entry naming only the key, with
  /// `context.actor` as its actor.
  [[nodiscard]] virtual std::expected<void, StoreError> erase_recipient(
      std::string_view recipient_key, std::int64_t expected_version,
      const WriteContext& context = {}) = 0;

  /// Replaces the notes kept for `recipient_key` with `notes`, whole (an empty
  /// list replaces too). Writers racing on one key end with one of their
  /// lists, never a mix and never an error.
  [[nodiscard]] virtual std::expected<void, StoreError> store_conflict_notes(
      std::string_view recipient_key, std::vector<ConflictNote> notes) = 0;

  /// The notes kept for `recipient_key`, in the order they were stored; empty
  /// when none are kept.
  [[nodiscard]] virtual std::expected<std::vector<ConflictNote>, StoreError> load_conflict_notes(
      std::string_view recipient_key) = 0;

  /// Keeps `link` under its `link_id`, replacing any link with that id. Its
  /// feed entry names `link.recipient_key` and `context.actor`.
  [[nodiscard]] virtual std::expected<void, StoreError> put_link(
      RecipientLink link, const WriteContext& context = {}) = 0;
  /// Keeps `item` under its `item_id`, replacing any item with that id. Its
  /// feed entry names the recipient of the item's link when that link is
  /// stored, and `context.actor`.
  [[nodiscard]] virtual std::expected<void, StoreError> put_item(
      LinkedItem item, const WriteContext& context = {}) = 0;
  /// Removes the link with `link_id`; true when there was one. Its items stay.
  /// Its feed entry names the removed link's recipient and `context.actor`.
  [[nodiscard]] virtual std::expected<bool, StoreError> remove_link(
      std::string_view link_id, const WriteContext& context = {}) = 0;
  /// Removes the item with `item_id`; true when there was one. Its feed
  /// entry names the recipient of the item's link when that link is stored,
  /// and `context.actor`.
  [[nodiscard]] virtual std::expected<bool, StoreError> remove_item(
      std::string_view item_id, const WriteContext& context = {}) = 0;

  /// At most `limit` entries of the change feed (a larger limit reads as
  /// `feed_page_limit`; 0 reads none) after position `after`, or from the
  /// oldest entry kept when `after` is absent, in position order. The page is
  /// shorter than the limit only when it ends at the newest entry readable.
  /// `StoreError::position_expired` when entries after `after` were dropped by
  /// the retention; `StoreError::position_ahead` when `after` is beyond every
  /// position the store handed out.
  [[nodiscard]] virtual std::expected<FeedPage, StoreError> read_changes(
      std::optional<FeedPosition> after, std::size_t limit) = 0;

  /// The position of the newest entry a read can return now; 0 when there is
  /// none. A cheap call, for a caller that waits for the feed to move.
  [[nodiscard]] virtual std::expected<FeedPosition, StoreError> feed_head() = 0;

  /// The identity of this store's feed (see `FeedIdentity`): the same on
  /// every call. A caller that hands positions out keeps it beside them, to
  /// tell a position of this feed from one of another.
  [[nodiscard]] virtual FeedIdentity feed_identity() const noexcept = 0;

  /// Succeeds when the store can serve calls now.
  [[nodiscard]] virtual std::expected<void, StoreError> ping() = 0;
};

}  // namespace service
