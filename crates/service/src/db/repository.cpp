#include "service/db/repository.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "db/version.hpp"

namespace service {

std::expected<std::int64_t, VersionConflict> RecipientRepository::save_recipient(
    MergedRecipient record, std::int64_t expected_version) {
  const auto stored = records_.find(std::string_view(record.github_login));
  if (stored == records_.end()) {
    record.version = 1;
    std::string key = record.github_login;
    records_.emplace(std::move(key), std::move(record));
    return 1;
  }
  if (stored->second.version != expected_version) {
    return std::unexpected(VersionConflict{
        .expected_version = expected_version,
        .current_version = stored->second.version,
    });
  }
  // Raised before anything changes, so an overflow leaves the store as it was.
  record.version = detail::next_version(stored->second.version);
  stored->second = std::move(record);
  return stored->second.version;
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
  const auto stored = records_.find(recipient_key);
  if (stored == records_.end()) {
    return std::nullopt;
  }
  StoredRecipient loaded{.record = stored->second};
  std::vector<std::string_view> link_ids;
  for (const auto& [id, link] : links_) {
    if (link.recipient_key == recipient_key) {
      loaded.links.push_back(link);
      link_ids.emplace_back(link.link_id);
    }
  }
  if (!link_ids.empty()) {
    for (const auto& [id, item] : items_) {
      if (item.active && std::ranges::find(link_ids, item.link_id) != link_ids.end()) {
        loaded.items.push_back(item);
      }
    }
  }
  return loaded;
}

void RecipientRepository::put_link(RecipientLink link) {
  const auto stored = links_.find(std::string_view(link.link_id));
  if (stored == links_.end()) {
    std::string key = link.link_id;
    links_.emplace(std::move(key), std::move(link));
  } else {
    stored->second = std::move(link);
  }
}

void RecipientRepository::put_item(LinkedItem item) {
  const auto stored = items_.find(std::string_view(item.item_id));
  if (stored == items_.end()) {
    std::string key = item.item_id;
    items_.emplace(std::move(key), std::move(item));
  } else {
    stored->second = std::move(item);
  }
}

bool RecipientRepository::remove_link(std::string_view link_id) {
  const auto stored = links_.find(link_id);
  if (stored == links_.end()) {
    return false;
  }
  links_.erase(stored);
  return true;
}

bool RecipientRepository::remove_item(std::string_view item_id) {
  const auto stored = items_.find(item_id);
  if (stored == items_.end()) {
    return false;
  }
  items_.erase(stored);
  return true;
}

std::vector<ConflictNote> RecipientRepository::load_conflict_notes(
    std::string_view recipient_key) const {
  const auto stored = conflict_notes_.find(recipient_key);
  return stored == conflict_notes_.end() ? std::vector<ConflictNote>{} : stored->second;
}

}  // namespace service
