/*
 * Keeps whole records in a hash map under their login and lets a save replace one only when the
 * caller names its current version. A load hands out a copy, whose version is what the next save
 * of that login has to pass.
 */
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "service/service.hpp"

namespace service::bench {

// The store written the obvious way: the records as they are, in a
// `std::unordered_map`, with the same version rules as the repository.
class PlainMapStore {
 public:
  std::expected<std::int64_t, VersionConflict> save(MergedRecipient record,
                                                    std::int64_t expected_version) {
    const auto stored = records_.find(record.github_login);
    if (stored == records_.end()) {
      record.version = 1;
      std::string key = record.github_login;
      records_.emplace(std::move(key), std::move(record));
      return 1;
    }
    // A caller that read version 2 while the map holds 3 gets both numbers back, and the stored
    // record stays untouched.
    if (stored->second.version != expected_version) {
      return std::unexpected(VersionConflict{.expected_version = expected_version,
                                             .current_version = stored->second.version});
    }
    if (expected_version == INT64_MAX) {
      throw std::overflow_error("recipient version counter overflow");
    }
    // The version the caller left in the record is overwritten, so only `expected_version` counts.
    record.version = expected_version + 1;
    stored->second = std::move(record);
    return stored->second.version;
  }

  std::optional<MergedRecipient> load(const std::string& login) const {
    const auto stored = records_.find(login);
    if (stored == records_.end()) {
      return std::nullopt;
    }
    return stored->second;
  }

 private:
  std::unordered_map<std::string, MergedRecipient> records_;
};

}  // namespace service::bench
