#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "service/db/store_records.hpp"
#include "service/records/conflict_note.hpp"
#include "service/records/merged_recipient.hpp"

namespace service {

namespace detail {
class RecipientTables;
}  // namespace detail

/// The in-memory recipient store: merged records under their GitHub login,
/// each with a version the store assigns; the conflict notes of each
/// recipient; and the links and items read back with a recipient.
///
/// Keys compare as exact byte strings. Every value goes in by value and comes
/// out as a deep copy: nothing hands out a reference into the store. Every
/// writer costs O(1) expected, whatever one recipient owns; one that throws
/// (out of memory) leaves the store exactly as it was.
///
/// Thread safety: the store holds no lock. Any number of threads may call the
/// const members at once; a writer needs exclusive access.
class RecipientRepository {
 public:
  /// An empty store. Allocates nothing until the first write.
  RecipientRepository() noexcept;
  /// Copies are deep and independent of their source.
  RecipientRepository(const RecipientRepository& other);
  /// Replaces the contents with a deep copy of `other`'s; unchanged if the
  /// copy fails.
  RecipientRepository& operator=(const RecipientRepository& other);
  /// Takes `other`'s contents without copying them; `other` is left an empty
  /// store, usable as a new one.
  RecipientRepository(RecipientRepository&& other) noexcept;
  /// Takes `other`'s contents; `other` is left an empty store, usable as a
  /// new one.
  RecipientRepository& operator=(RecipientRepository&& other) noexcept;
  ~RecipientRepository();

  /// Saves `record` under its `github_login` with an expected-version check.
  ///
  /// No record under the key: stores it with version 1, whatever
  /// `expected_version` says, and returns 1. A record whose version equals
  /// `expected_version`: replaces it whole with version + 1 and returns that.
  /// Otherwise returns the conflict and leaves the store exactly as it was.
  /// The `version` the record carries is always overwritten.
  ///
  /// Throws std::overflow_error, leaving the store unchanged, when the stored
  /// version is INT64_MAX and would have to be raised.
  [[nodiscard]] std::expected<std::int64_t, VersionConflict> save_recipient(
      MergedRecipient record, std::int64_t expected_version);

  /// Replaces the notes kept for `recipient_key` with `notes` (never appends;
  /// an empty list replaces too). The key need not have a record.
  void store_conflict_notes(std::string_view recipient_key, std::vector<ConflictNote> notes);

  /// Deep copies of the record under `recipient_key`, of the links whose
  /// `recipient_key` is that key, and of the active items whose `link_id` is
  /// one of those links' ids, each item at most once. Absent when no record
  /// is stored under the key. Costs what the recipient owns, whatever else
  /// the store holds, and allocates only the copies it returns.
  [[nodiscard]] std::optional<StoredRecipient> load_recipient(std::string_view recipient_key) const;

  /// Keeps `link` under its `link_id`, replacing any link with that id.
  ///
  /// Throws std::length_error, leaving the store unchanged, when it already
  /// holds 2^32 - 2 links and `link` would be another.
  void put_link(RecipientLink link);
  /// Keeps `item` under its `item_id`, replacing any item with that id.
  ///
  /// Throws std::length_error, leaving the store unchanged, when it already
  /// holds 2^32 - 2 items and `item` would be another.
  void put_item(LinkedItem item);
  /// Removes the link with `link_id`; true when there was one.
  bool remove_link(std::string_view link_id);
  /// Removes the item with `item_id`; true when there was one.
  bool remove_item(std::string_view item_id);

  /// A copy of the notes kept for `recipient_key`; empty when none are kept.
  [[nodiscard]] std::vector<ConflictNote> load_conflict_notes(std::string_view recipient_key) const;

 private:
  /// The tables take a repository's contents over whole, for the shared
  /// store built from one.
  friend class detail::RecipientTables;

  /// The store's contents; null in a store that was never written to or was
  /// moved from, which is empty.
  std::unique_ptr<detail::RecipientTables> tables_;

  /// The contents, created at the first write.
  detail::RecipientTables& writable();
};

}  // namespace service
