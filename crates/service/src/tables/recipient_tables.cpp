#include "tables/recipient_tables.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/db/repository.hpp"
#include "service/db/store_records.hpp"
#include "service/records/conflict_note.hpp"
#include "service/records/merged_recipient.hpp"
#include "tables/entry_codec.hpp"
#include "tables/indexed_entries.hpp"
#include "tables/packed_entry_table.hpp"
#include "tables/packed_record.hpp"
#include "tables/record_codec.hpp"
#include "tables/version.hpp"

namespace service::detail {

namespace {

// The owner of the entry stored under `id` in `entries`; absent when none is.
template <typename Entry>
std::optional<std::string_view> stored_owner(const IndexedEntries<Entry>& entries,
                                             std::string_view id) {
  const auto number = entries.table().find(id);
  if (number == PackedEntryTable<Entry>::kNone) {
    return std::nullopt;
  }
  return entry_owner(entries.table().packed(number));
}

}  // namespace

RecipientTables RecipientTables::take(RecipientRepository& repository) noexcept {
  const std::unique_ptr<RecipientTables> taken = std::move(repository.tables_);
  return taken ? std::move(*taken) : RecipientTables{};
}

std::optional<std::int64_t> RecipientTables::version(std::string_view key) const {
  const std::byte* stored = records_.find(key);
  return stored == nullptr ? std::nullopt : std::optional(packed_version(stored));
}

std::expected<std::int64_t, VersionConflict> RecipientTables::next_version(
    std::string_view key, std::int64_t expected_version) const {
  const std::optional<std::int64_t> current = version(key);
  if (!current) {
    return 1;
  }
  if (*current != expected_version) {
    return std::unexpected(
        VersionConflict{.expected_version = expected_version, .current_version = *current});
  }
  return detail::next_version(*current);
}

void RecipientTables::save(const MergedRecipient& record, std::int64_t version,
                           std::optional<std::vector<ConflictNote>> notes) {
  PackedRecord packed = pack_record(record, version);
  // The notes' entry is made before the record changes: an empty list reads
  // as no notes, so an entry left by a save that fails later shows nothing.
  std::vector<ConflictNote>* kept_notes = nullptr;
  if (notes) {
    auto entry = notes_.find(record.github_login);
    if (entry == notes_.end()) {
      entry = notes_.emplace(record.github_login, std::vector<ConflictNote>{}).first;
    }
    kept_notes = &entry->second;
  }
  if (PackedRecord* stored = records_.find(record.github_login)) {
    *stored = std::move(packed);
  } else {
    records_.insert(std::move(packed));
  }
  if (kept_notes != nullptr) {
    *kept_notes = std::move(*notes);
  }
}

std::optional<StoredRecipient> RecipientTables::load(std::string_view key) const {
  // Built in place in the result, and every path returns it, so that the
  // large record is neither moved nor copied on its way out.
  std::optional<StoredRecipient> result;
  const std::byte* stored = records_.find(key);
  if (stored == nullptr) {
    return result;
  }
  StoredRecipient& loaded = result.emplace();
  unpack_record(stored, loaded.record);
  const auto links = links_.of_owner(key);
  if (links.empty()) {
    return result;
  }
  loaded.links.reserve(links.size());
  for (const auto number : links) {
    unpack_entry(links_.table().packed(number), loaded.links.emplace_back());
  }
  // Link ids are unique, so no item belongs to two of the links and each is
  // returned once. Counted first so that the list is allocated once, at its
  // final size; the groups of the first links are kept from the count.
  constexpr std::size_t kKeptGroups = 8;
  std::array<decltype(items_.of_owner({})), kKeptGroups> kept{};
  std::size_t item_count = 0;
  for (std::size_t index = 0; index < loaded.links.size(); ++index) {
    const auto group = items_.of_owner(loaded.links[index].link_id);
    if (index < kKeptGroups) {
      kept.at(index) = group;
    }
    item_count += group.size();
  }
  loaded.items.reserve(item_count);
  for (std::size_t index = 0; index < loaded.links.size(); ++index) {
    const auto group =
        index < kKeptGroups ? kept.at(index) : items_.of_owner(loaded.links[index].link_id);
    for (const auto number : group) {
      unpack_entry(items_.table().packed(number), loaded.items.emplace_back());
    }
  }
  return result;
}

void RecipientTables::store_notes(std::string_view key, std::vector<ConflictNote> notes) {
  const auto stored = notes_.find(key);
  if (stored == notes_.end()) {
    notes_.emplace(std::string(key), std::move(notes));
  } else {
    stored->second = std::move(notes);
  }
}

std::vector<ConflictNote> RecipientTables::notes(std::string_view key) const {
  const auto stored = notes_.find(key);
  return stored == notes_.end() ? std::vector<ConflictNote>{} : stored->second;
}

void RecipientTables::put_link(const RecipientLink& link) {
  links_.put(link, link.link_id, link.recipient_key, true);
}

void RecipientTables::put_item(const LinkedItem& item) {
  items_.put(item, item.item_id, item.link_id, item.active);
}

bool RecipientTables::remove_link(std::string_view id) noexcept {
  return links_.remove(id);
}

bool RecipientTables::remove_item(std::string_view id) noexcept {
  return items_.remove(id);
}

std::optional<std::string_view> RecipientTables::link_recipient(std::string_view id) const {
  return stored_owner(links_, id);
}

std::optional<std::string_view> RecipientTables::item_link(std::string_view id) const {
  return stored_owner(items_, id);
}

bool RecipientTables::erase(std::string_view key) {
  if (records_.find(key) == nullptr) {
    return false;
  }
  // The ids are taken first, before anything is removed: each removal
  // changes the index being read, and only this part allocates.
  std::vector<std::string> link_ids;
  std::vector<std::string> item_ids;
  for (const auto number : links_.of_owner(key)) {
    RecipientLink link;
    unpack_entry(links_.table().packed(number), link);
    for (const auto item_number : items_.of_owner(link.link_id)) {
      LinkedItem item;
      unpack_entry(items_.table().packed(item_number), item);
      item_ids.push_back(std::move(item.item_id));
    }
    link_ids.push_back(std::move(link.link_id));
  }
  // Inactive items are in no index: finding those of the erased links costs
  // a scan of every item, paid only when the recipient had links.
  if (!link_ids.empty()) {
    const auto& items = items_.table();
    items.for_each_unindexed([&](const auto item_number) {
      const std::byte* packed = items.packed(item_number);
      if (std::ranges::find(link_ids, entry_owner(packed)) != link_ids.end()) {
        item_ids.emplace_back(entry_id(packed));
      }
    });
  }
  records_.erase(key);
  if (const auto notes = notes_.find(key); notes != notes_.end()) {
    notes_.erase(notes);
  }
  for (const std::string& item_id : item_ids) {
    items_.remove(item_id);
  }
  for (const std::string& link_id : link_ids) {
    links_.remove(link_id);
  }
  return true;
}

}  // namespace service::detail
