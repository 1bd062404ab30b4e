#include "service/db/repository.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/repository_erasure.hpp"
#include "db/repository_owners.hpp"
#include "tables/entry_codec.hpp"
#include "tables/indexed_entries.hpp"
#include "tables/packed_record_table.hpp"
#include "tables/record_codec.hpp"
#include "tables/text_hash.hpp"
#include "tables/version.hpp"

namespace service {

struct RecipientRepository::Rep {
  // Each record in compact form, under its `github_login`.
  detail::PackedRecordTable records;
  std::unordered_map<std::string, std::vector<ConflictNote>, detail::TextHash, std::equal_to<>>
      conflict_notes;
  // Every link, indexed under its `recipient_key`; every item, the active
  // ones indexed under their `link_id`: a load costs what the recipient
  // owns, not what the store holds.
  detail::IndexedEntries<RecipientLink> links;
  detail::IndexedEntries<LinkedItem> items;
};

RecipientRepository::RecipientRepository() noexcept = default;

RecipientRepository::RecipientRepository(const RecipientRepository& other)
    : rep_(other.rep_ ? std::make_unique<Rep>(*other.rep_) : nullptr) {}

RecipientRepository& RecipientRepository::operator=(const RecipientRepository& other) {
  if (this != &other) {
    RecipientRepository copy(other);
    *this = std::move(copy);
  }
  return *this;
}

RecipientRepository::RecipientRepository(RecipientRepository&& other) noexcept = default;
RecipientRepository& RecipientRepository::operator=(RecipientRepository&& other) noexcept = default;
RecipientRepository::~RecipientRepository() = default;

RecipientRepository::Rep& RecipientRepository::writable() {
  if (!rep_) {
    rep_ = std::make_unique<Rep>();
  }
  return *rep_;
}

std::expected<std::int64_t, VersionConflict> RecipientRepository::save_recipient(
    // NOLINTNEXTLINE(performance-unnecessary-value-param): the public signature takes it by value
    MergedRecipient record, std::int64_t expected_version) {
  detail::PackedRecordTable& records = writable().records;
  detail::PackedRecord* stored = records.find(record.github_login);
  if (stored == nullptr) {
    records.insert(detail::pack_record(record, 1));
    return 1;
  }
  const std::int64_t current = detail::packed_version(stored->get());
  if (current != expected_version) {
    return std::unexpected(VersionConflict{
        .expected_version = expected_version,
        .current_version = current,
    });
  }
  // Raised before anything changes, so an overflow leaves the store as it was.
  const std::int64_t version = detail::next_version(current);
  *stored = detail::pack_record(record, version);
  return version;
}

void RecipientRepository::store_conflict_notes(std::string_view recipient_key,
                                               std::vector<ConflictNote> notes) {
  auto& conflict_notes = writable().conflict_notes;
  const auto stored = conflict_notes.find(recipient_key);
  if (stored == conflict_notes.end()) {
    conflict_notes.emplace(std::string(recipient_key), std::move(notes));
  } else {
    stored->second = std::move(notes);
  }
}

std::optional<StoredRecipient> RecipientRepository::load_recipient(
    std::string_view recipient_key) const {
  // Built in place in the result, and every path returns it, so that the
  // large record is neither moved nor copied on its way out.
  std::optional<StoredRecipient> result;
  if (!rep_) {
    return result;
  }
  const Rep& rep = *rep_;
  const std::byte* stored = rep.records.find(recipient_key);
  if (stored == nullptr) {
    return result;
  }
  StoredRecipient& loaded = result.emplace();
  detail::unpack_record(stored, loaded.record);
  const auto links = rep.links.of_owner(recipient_key);
  if (links.empty()) {
    return result;
  }
  loaded.links.reserve(links.size());
  for (const auto number : links) {
    detail::unpack_entry(rep.links.table().packed(number), loaded.links.emplace_back());
  }
  // Link ids are unique, so no item belongs to two of the links and each is
  // returned once. Counted first so that the list is allocated once, at its
  // final size; the groups of the first links are kept from the count.
  constexpr std::size_t kKeptGroups = 8;
  std::array<decltype(rep.items.of_owner({})), kKeptGroups> kept{};
  std::size_t item_count = 0;
  for (std::size_t index = 0; index < loaded.links.size(); ++index) {
    const auto group = rep.items.of_owner(loaded.links[index].link_id);
    if (index < kKeptGroups) {
      kept.at(index) = group;
    }
    item_count += group.size();
  }
  loaded.items.reserve(item_count);
  for (std::size_t index = 0; index < loaded.links.size(); ++index) {
    const auto group =
        index < kKeptGroups ? kept.at(index) : rep.items.of_owner(loaded.links[index].link_id);
    for (const auto number : group) {
      detail::unpack_entry(rep.items.table().packed(number), loaded.items.emplace_back());
    }
  }
  return result;
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the public signature takes it by value
void RecipientRepository::put_link(RecipientLink link) {
  writable().links.put(link, link.link_id, link.recipient_key, true);
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the public signature takes it by value
void RecipientRepository::put_item(LinkedItem item) {
  writable().items.put(item, item.item_id, item.link_id, item.active);
}

bool RecipientRepository::remove_link(std::string_view link_id) {
  return rep_ && rep_->links.remove(link_id);
}

bool RecipientRepository::remove_item(std::string_view item_id) {
  return rep_ && rep_->items.remove(item_id);
}

std::vector<ConflictNote> RecipientRepository::load_conflict_notes(
    std::string_view recipient_key) const {
  if (!rep_) {
    return {};
  }
  const auto& conflict_notes = std::as_const(*rep_).conflict_notes;
  const auto stored = conflict_notes.find(recipient_key);
  return stored == conflict_notes.end() ? std::vector<ConflictNote>{} : stored->second;
}

namespace detail {

bool RepositoryErasure::erase(RecipientRepository& repository, std::string_view recipient_key) {
  if (!repository.rep_) {
    return false;
  }
  RecipientRepository::Rep& rep = *repository.rep_;
  if (std::as_const(rep.records).find(recipient_key) == nullptr) {
    return false;
  }
  // The ids are taken first, before anything is removed: each removal
  // changes the index being read, and only this part allocates.
  std::vector<std::string> link_ids;
  std::vector<std::string> item_ids;
  for (const auto number : rep.links.of_owner(recipient_key)) {
    RecipientLink link;
    unpack_entry(rep.links.table().packed(number), link);
    for (const auto item_number : rep.items.of_owner(link.link_id)) {
      LinkedItem item;
      unpack_entry(rep.items.table().packed(item_number), item);
      item_ids.push_back(std::move(item.item_id));
    }
    link_ids.push_back(std::move(link.link_id));
  }
  // Inactive items are in no index: finding those of the erased links costs
  // a scan of every item, paid only when the recipient had links.
  if (!link_ids.empty()) {
    const auto& items = rep.items.table();
    items.for_each_unindexed([&](const auto item_number) {
      const std::byte* packed = items.packed(item_number);
      if (std::ranges::find(link_ids, entry_owner(packed)) != link_ids.end()) {
        item_ids.emplace_back(entry_id(packed));
      }
    });
  }
  rep.records.erase(recipient_key);
  if (const auto notes = rep.conflict_notes.find(recipient_key);
      notes != rep.conflict_notes.end()) {
    rep.conflict_notes.erase(notes);
  }
  for (const std::string& item_id : item_ids) {
    rep.items.remove(item_id);
  }
  for (const std::string& link_id : link_ids) {
    rep.links.remove(link_id);
  }
  return true;
}

namespace {

// The owner of the entry stored under `id` in `entries`; absent when none is.
template <typename Entry>
std::optional<std::string_view> owner_of(const IndexedEntries<Entry>& entries,
                                         std::string_view id) {
  const auto number = entries.table().find(id);
  if (number == PackedEntryTable<Entry>::kNone) {
    return std::nullopt;
  }
  return entry_owner(entries.table().packed(number));
}

}  // namespace

std::optional<std::string_view> RepositoryOwners::link_recipient(
    const RecipientRepository& repository, std::string_view link_id) {
  if (!repository.rep_) {
    return std::nullopt;
  }
  return owner_of(repository.rep_->links, link_id);
}

std::optional<std::string_view> RepositoryOwners::item_link(const RecipientRepository& repository,
                                                            std::string_view item_id) {
  if (!repository.rep_) {
    return std::nullopt;
  }
  return owner_of(repository.rep_->items, item_id);
}

}  // namespace detail

}  // namespace service
