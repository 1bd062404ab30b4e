#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/records/merged_recipient.hpp"

namespace service {

// Ties a recipient key to a link identifier. A plain, copyable value.
struct RecipientLink {
  std::string link_id{};
  // The `github_login` of the recipient the link belongs to.
  std::string recipient_key{};
  std::vector<std::string> labels{};
  std::optional<std::string> preferred_value{};
  std::optional<std::string> extra_value{};
  std::int64_t stamp = 0;

  friend bool operator==(const RecipientLink&, const RecipientLink&) = default;
};

// An item belonging to a link identifier. A plain, copyable value.
struct LinkedItem {
  std::string item_id{};
  // The `link_id` of the link the item belongs to.
  std::string link_id{};
  std::string label{};
  std::optional<std::string> detail{};
  std::optional<std::string> extra_value{};
  std::int64_t stamp = 0;
  // Only active items are returned by a load.
  bool active = false;

  friend bool operator==(const LinkedItem&, const LinkedItem&) = default;
};

// Why a save was refused: the caller quoted a version other than the stored one.
struct VersionConflict {
  std::int64_t expected_version = 0;  // what the caller quoted
  std::int64_t current_version = 0;   // what the store holds under the key

  friend bool operator==(const VersionConflict&, const VersionConflict&) = default;
};

// A loaded recipient: deep copies of its record, its links and their active
// items. The order of `links` and `items` is unspecified.
struct StoredRecipient {
  MergedRecipient record{};
  std::vector<RecipientLink> links{};
  std::vector<LinkedItem> items{};

  friend bool operator==(const StoredRecipient&, const StoredRecipient&) = default;
};

}  // namespace service
