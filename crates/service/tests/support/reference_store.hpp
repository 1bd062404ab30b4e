#pragma once

// The recipient store written as plainly as possible, to check the real
// stores against and to measure them beside: hash maps of whole records and
// loads that scan every link and every item. Its members are those of the
// store contract's harness, and it keeps that contract itself.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "service/service.hpp"

namespace service::support {

class ReferenceStore {
 public:
  // Version 1 for a new key whatever is quoted; stored + 1 when the quote
  // matches; else the conflict, and nothing changes. Throws
  // std::overflow_error, changing nothing, over a version of INT64_MAX.
  std::expected<std::int64_t, VersionConflict> save_recipient(MergedRecipient record,
                                                              std::int64_t expected_version) {
    const auto stored = records_.find(record.github_login);
    if (stored == records_.end()) {
      record.version = 1;
      std::string key = record.github_login;
      records_.emplace(std::move(key), std::move(record));
      return 1;
    }
    const std::int64_t current = stored->second.version;
    if (current != expected_version) {
      return std::unexpected(
          VersionConflict{.expected_version = expected_version, .current_version = current});
    }
    if (current == std::numeric_limits<std::int64_t>::max()) {
      throw std::overflow_error("recipient version counter overflow");
    }
    record.version = current + 1;
    stored->second = std::move(record);
    return current + 1;
  }

  // The save, then, when it was accepted and `notes` are given, the notes.
  std::expected<std::int64_t, VersionConflict> save_recipient(
      MergedRecipient record, std::int64_t expected_version,
      std::optional<std::vector<ConflictNote>> notes) {
    std::string key = record.github_login;
    auto saved = save_recipient(std::move(record), expected_version);
    if (saved && notes) {
      store_conflict_notes(key, std::move(*notes));
    }
    return saved;
  }

  void store_conflict_notes(std::string_view recipient_key, std::vector<ConflictNote> notes) {
    notes_.insert_or_assign(std::string(recipient_key), std::move(notes));
  }

  // The record, every link whose recipient_key is the key, and every active
  // item whose link_id is one of theirs; links and items each in id order.
  [[nodiscard]] std::optional<StoredRecipient> load_recipient(
      std::string_view recipient_key) const {
    const auto stored = records_.find(recipient_key);
    if (stored == records_.end()) {
      return std::nullopt;
    }
    StoredRecipient loaded{.record = stored->second};
    for (const auto& [id, link] : links_) {
      if (link.recipient_key == recipient_key) {
        loaded.links.push_back(link);
      }
    }
    for (const auto& [id, item] : items_) {
      const bool linked = std::ranges::any_of(loaded.links, [&item](const RecipientLink& link) {
        return link.link_id == item.link_id;
      });
      if (item.active && linked) {
        loaded.items.push_back(item);
      }
    }
    std::ranges::sort(loaded.links, {}, &RecipientLink::link_id);
    std::ranges::sort(loaded.items, {}, &LinkedItem::item_id);
    return loaded;
  }

  [[nodiscard]] std::vector<ConflictNote> load_conflict_notes(
      std::string_view recipient_key) const {
    const auto stored = notes_.find(recipient_key);
    return stored == notes_.end() ? std::vector<ConflictNote>{} : stored->second;
  }

  void put_link(RecipientLink link) {
    std::string id = link.link_id;
    links_.insert_or_assign(std::move(id), std::move(link));
  }
  void put_item(LinkedItem item) {
    std::string id = item.item_id;
    items_.insert_or_assign(std::move(id), std::move(item));
  }
  bool remove_link(std::string_view link_id) { return erase(links_, link_id); }
  bool remove_item(std::string_view item_id) { return erase(items_, item_id); }

  // The snapshot of the load, by the library's one set of snapshot rules.
  [[nodiscard]] std::expected<RecipientSnapshot, ServiceError> snapshot(
      std::string_view recipient_key) const {
    std::optional<StoredRecipient> loaded = load_recipient(recipient_key);
    if (!loaded) {
      return std::unexpected(to_service_error(recipient_not_found(recipient_key)));
    }
    return build_recipient_snapshot(std::move(*loaded));
  }

  // The version stored under `recipient_key`; 0 when no record is.
  [[nodiscard]] std::int64_t version_of(std::string_view recipient_key) const {
    const auto stored = records_.find(recipient_key);
    return stored == records_.end() ? 0 : stored->second.version;
  }

  // Every key a record is stored under, in no particular order.
  [[nodiscard]] std::vector<std::string> recipient_keys() const {
    std::vector<std::string> keys;
    keys.reserve(records_.size());
    for (const auto& [key, record] : records_) {
      keys.push_back(key);
    }
    return keys;
  }

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  template <typename Value>
  using Map = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

  template <typename Value>
  static bool erase(Map<Value>& map, std::string_view id) {
    const auto found = map.find(id);
    if (found == map.end()) {
      return false;
    }
    map.erase(found);
    return true;
  }

  Map<MergedRecipient> records_;
  Map<RecipientLink> links_;
  Map<LinkedItem> items_;
  Map<std::vector<ConflictNote>> notes_;
};

}  // namespace service::support
