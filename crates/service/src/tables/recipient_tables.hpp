#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "service/db/store_records.hpp"
#include "service/records/conflict_note.hpp"
#include "service/records/merged_recipient.hpp"
#include "tables/indexed_entries.hpp"
#include "tables/packed_record_table.hpp"
#include "tables/text_hash.hpp"

namespace service {
class RecipientRepository;
}  // namespace service

namespace service::detail {

// What the in-memory stores keep: each record in compact form under its
// `github_login`, the conflict notes of each recipient, every link indexed
// under its `recipient_key`, every item (the active ones indexed under their
// `link_id`). The single-threaded `RecipientRepository` and the shared
// `MemoryRecipientStore` both keep their contents here.
//
// Keys compare as exact byte strings. Values go in by value or by const
// reference and come out as deep copies, except the owner keys, which are
// views valid until the next write. Every writer costs O(1) expected,
// whatever one recipient owns (but `erase`); one that throws leaves the
// tables exactly as they were. A loaded recipient costs what it owns, not
// what the tables hold.
//
// Not thread safe for writers; const members only read.
class RecipientTables {
 public:
  // The tables of `repository`, taken over without a copy; `repository` is
  // left an empty store.
  [[nodiscard]] static RecipientTables take(RecipientRepository& repository) noexcept;

  // The version of the record under `key`; absent when none is stored.
  [[nodiscard]] std::optional<std::int64_t> version(std::string_view key) const;
  // The version a save under `key` that quotes `expected_version` gives its
  // record: 1 when no record is stored, whatever the quote; the stored
  // version + 1 when the quote is it; otherwise the conflict. Throws
  // std::overflow_error when the stored version cannot be raised.
  [[nodiscard]] std::expected<std::int64_t, VersionConflict> next_version(
      std::string_view key, std::int64_t expected_version) const;
  // Keeps `record` under its `github_login` with `version` in place of the
  // one it carries, replacing any record there; and, when `notes` are given,
  // replaces the recipient's notes with them. Both or neither.
  void save(const MergedRecipient& record, std::int64_t version,
            std::optional<std::vector<ConflictNote>> notes = std::nullopt);
  // The record under `key` with its links and their active items, each item
  // once; absent when no record is stored.
  [[nodiscard]] std::optional<StoredRecipient> load(std::string_view key) const;

  // Replaces the notes kept for `key` (a key without a record too).
  void store_notes(std::string_view key, std::vector<ConflictNote> notes);
  // The notes kept for `key`; empty when none are.
  [[nodiscard]] std::vector<ConflictNote> notes(std::string_view key) const;

  // Keeps `link` (`item`) under its id, replacing any with that id. Throws
  // std::length_error when 2^32 - 2 are held and it would be another.
  void put_link(const RecipientLink& link);
  void put_item(const LinkedItem& item);
  // Removes the link (item) with `id`; true when there was one.
  bool remove_link(std::string_view id) noexcept;
  bool remove_item(std::string_view id) noexcept;
  // The `recipient_key` of the link with `id`; absent when none is stored.
  [[nodiscard]] std::optional<std::string_view> link_recipient(std::string_view id) const;
  // The `link_id` of the item with `id`, active or not; absent when none is.
  [[nodiscard]] std::optional<std::string_view> item_link(std::string_view id) const;

  // Removes the record under `key`, its notes, its links and their items,
  // active or not (the inactive ones cost a scan of every item, paid only
  // when the recipient has links); true when a record was removed.
  bool erase(std::string_view key);

 private:
  PackedRecordTable records_;
  std::unordered_map<std::string, std::vector<ConflictNote>, TextHash, std::equal_to<>> notes_;
  IndexedEntries<RecipientLink> links_;
  IndexedEntries<LinkedItem> items_;
};

}  // namespace service::detail
