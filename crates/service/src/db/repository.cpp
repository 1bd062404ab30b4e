#include "service/db/repository.hpp"

#include <string>
#include <utility>

#include "db/pointer_index.hpp"
#include "db/record_codec.hpp"
#include "db/version.hpp"

namespace service {

RecipientRepository::RecipientRepository(const RecipientRepository& other)
    : records_(other.records_),
      links_(other.links_),
      items_(other.items_),
      conflict_notes_(other.conflict_notes_) {
  // The copied indexes would point into `other`: they are built afresh.
  for (const auto& [id, link] : links_) {
    index_link(link);
  }
  for (const auto& [id, item] : items_) {
    index_item(item);
  }
}

RecipientRepository& RecipientRepository::operator=(const RecipientRepository& other) {
  if (this != &other) {
    RecipientRepository copy(other);
    *this = std::move(copy);
  }
  return *this;
}

std::expected<std::int64_t, VersionConflict> RecipientRepository::save_recipient(
    // NOLINTNEXTLINE(performance-unnecessary-value-param): the public signature takes it by value
    MergedRecipient record, std::int64_t expected_version) {
  detail::PackedRecord* stored = records_.find(record.github_login);
  if (stored == nullptr) {
    records_.insert(detail::pack_record(record, 1));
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
  const auto stored = conflict_notes_.find(recipient_key);
  if (stored == conflict_notes_.end()) {
    conflict_notes_.emplace(std::string(recipient_key), std::move(notes));
  } else {
    stored->second = std::move(notes);
  }
}

std::optional<StoredRecipient> RecipientRepository::load_recipient(
    std::string_view recipient_key) const {
  // Built in place in the result, and every path returns it, so that the
  // large record is neither moved nor copied on its way out.
  std::optional<StoredRecipient> result;
  const std::byte* stored = records_.find(recipient_key);
  if (stored == nullptr) {
    return result;
  }
  StoredRecipient& loaded = result.emplace();
  detail::unpack_record(stored, loaded.record);
  const auto links = detail::index_find(links_by_recipient_, recipient_key);
  if (links.empty()) {
    return result;
  }
  // Link ids are the keys of `links_`, so no item belongs to two of the links
  // and each is returned once. Counted first so that each list is allocated
  // once, at its final size.
  std::size_t item_count = 0;
  for (const RecipientLink* link : links) {
    item_count += detail::index_find(active_items_by_link_, link->link_id).size();
  }
  loaded.links.reserve(links.size());
  loaded.items.reserve(item_count);
  for (const RecipientLink* link : links) {
    loaded.links.push_back(*link);
    for (const LinkedItem* item : detail::index_find(active_items_by_link_, link->link_id)) {
      loaded.items.push_back(*item);
    }
  }
  return result;
}

void RecipientRepository::index_link(const RecipientLink& link) {
  detail::index_add(links_by_recipient_, link.recipient_key, &link);
}

void RecipientRepository::unindex_link(const RecipientLink& link) {
  detail::index_remove(links_by_recipient_, link.recipient_key, &link);
}

void RecipientRepository::index_item(const LinkedItem& item) {
  if (item.active) {
    detail::index_add(active_items_by_link_, item.link_id, &item);
  }
}

void RecipientRepository::unindex_item(const LinkedItem& item) {
  if (item.active) {
    detail::index_remove(active_items_by_link_, item.link_id, &item);
  }
}

void RecipientRepository::put_link(RecipientLink link) {
  const auto stored = links_.find(std::string_view(link.link_id));
  if (stored == links_.end()) {
    std::string key = link.link_id;
    const auto inserted = links_.emplace(std::move(key), std::move(link)).first;
    index_link(inserted->second);
    return;
  }
  // The value keeps its address, so only a changed key moves in the index.
  if (stored->second.recipient_key == link.recipient_key) {
    stored->second = std::move(link);
    return;
  }
  unindex_link(stored->second);
  stored->second = std::move(link);
  index_link(stored->second);
}

void RecipientRepository::put_item(LinkedItem item) {
  const auto stored = items_.find(std::string_view(item.item_id));
  if (stored == items_.end()) {
    std::string key = item.item_id;
    const auto inserted = items_.emplace(std::move(key), std::move(item)).first;
    index_item(inserted->second);
    return;
  }
  if (stored->second.active == item.active && stored->second.link_id == item.link_id) {
    stored->second = std::move(item);
    return;
  }
  unindex_item(stored->second);
  stored->second = std::move(item);
  index_item(stored->second);
}

bool RecipientRepository::remove_link(std::string_view link_id) {
  const auto stored = links_.find(link_id);
  if (stored == links_.end()) {
    return false;
  }
  unindex_link(stored->second);
  links_.erase(stored);
  return true;
}

bool RecipientRepository::remove_item(std::string_view item_id) {
  const auto stored = items_.find(item_id);
  if (stored == items_.end()) {
    return false;
  }
  unindex_item(stored->second);
  items_.erase(stored);
  return true;
}

std::vector<ConflictNote> RecipientRepository::load_conflict_notes(
    std::string_view recipient_key) const {
  const auto stored = conflict_notes_.find(recipient_key);
  return stored == conflict_notes_.end() ? std::vector<ConflictNote>{} : stored->second;
}

}  // namespace service
