#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "service/db/detail/packed_record_table.hpp"
#include "service/db/store_records.hpp"
#include "service/records/conflict_note.hpp"
#include "service/records/merged_recipient.hpp"

namespace service {

namespace detail {
/// Hash for string-keyed maps that look up by `std::string_view` without
/// building a temporary key.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};
template <typename Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;
/// A secondary index: a text to the values of a primary map that carry it.
template <typename Value>
using PointerIndex = TextMap<std::vector<const Value*>>;
}  // namespace detail

/// The in-memory recipient store: merged records under their GitHub login,
/// each with a version the store assigns; the conflict notes of each
/// recipient; and the links and items read back with a recipient.
///
/// Keys compare as exact byte strings. Every value goes in by value and comes
/// out as a deep copy: nothing hands out a reference into the store.
///
/// Thread safety: the store holds no lock. Any number of threads may call the
/// const members at once; a writer needs exclusive access.
class RecipientRepository {
 public:
  RecipientRepository() = default;
  /// Copies are deep and independent of their source.
  RecipientRepository(const RecipientRepository& other);
  /// Replaces everything this store holds with a deep copy of `other`.
  RecipientRepository& operator=(const RecipientRepository& other);
  /// Takes over what `other` holds; `other` is left valid, its contents
  /// unspecified.
  RecipientRepository(RecipientRepository&&) noexcept = default;
  /// Replaces everything this store holds with what `other` holds; `other` is
  /// left valid, its contents unspecified.
  RecipientRepository& operator=(RecipientRepository&&) noexcept = default;
  ~RecipientRepository() = default;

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
  void put_link(RecipientLink link);
  /// Keeps `item` under its `item_id`, replacing any item with that id.
  void put_item(LinkedItem item);
  /// Removes the link with `link_id`; true when there was one.
  bool remove_link(std::string_view link_id);
  /// Removes the item with `item_id`; true when there was one.
  bool remove_item(std::string_view item_id);

  /// A copy of the notes kept for `recipient_key`; empty when none are kept.
  [[nodiscard]] std::vector<ConflictNote> load_conflict_notes(std::string_view recipient_key) const;

 private:
  void index_link(const RecipientLink& link);
  void index_item(const LinkedItem& item);
  void unindex_link(const RecipientLink& link);
  void unindex_item(const LinkedItem& item);

  /// Each record in compact form, under its `github_login`.
  detail::PackedRecordTable records_;
  detail::TextMap<RecipientLink> links_;
  detail::TextMap<LinkedItem> items_;
  detail::TextMap<std::vector<ConflictNote>> conflict_notes_;
  /// Kept by the link and item writers, so that a load costs what the
  /// recipient owns, not what the store holds: every link under its
  /// `recipient_key`, every active item under its `link_id`.
  detail::PointerIndex<RecipientLink> links_by_recipient_;
  detail::PointerIndex<LinkedItem> active_items_by_link_;
};

}  // namespace service
