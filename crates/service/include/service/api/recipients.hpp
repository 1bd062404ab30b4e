#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/api/service_error.hpp"
#include "service/db/repository.hpp"

namespace service {

// One extra value taken from a recipient's links.
struct ExtraValueEntry {
  std::string name{};  // always empty
  std::string value{};
  std::optional<std::string> comment{};  // always absent

  friend bool operator==(const ExtraValueEntry&, const ExtraValueEntry&) = default;
};

// A self-contained, read-only view of one stored recipient. Owns everything
// it holds; later changes to the store do not reach it.
//
// The primary link is the first returned link with a `preferred_value`, or
// else the first returned link; a recipient without links has none.
struct RecipientSnapshot {
  std::string github_login{};
  // `discord_username` when present (even when empty), else `github_login`.
  std::string display_name{};
  std::optional<std::string> discord_username{};
  std::optional<std::string> profile_text_1{};
  std::optional<std::string> shopify_customer_id{};
  std::optional<std::string> shopify_order_id{};
  std::optional<std::string> reserved_text_1{};  // always absent
  // The primary link's `preferred_value`.
  std::optional<std::string> preferred_value{};
  std::optional<std::string> reserved_text_2{};  // always absent
  // At most one entry: the `extra_value` of the first link that has one.
  std::vector<ExtraValueEntry> extra_values{};
  // The labels of the returned items, in their order.
  std::vector<std::string> item_labels{};
  // Some entry of `missing_fields` is exactly "stale".
  bool stale = false;
  bool discrepancy_warning = false;                  // the stored discrepancy's `detected`
  std::optional<std::string> discrepancy_message{};  // the stored discrepancy's `message`
  // `missing_fields` is not empty.
  bool incomplete = false;
  std::uint64_t link_count = 0;
  std::uint64_t item_count = 0;
  std::vector<std::string> missing_fields{};
  // Always equal to `item_labels`.
  std::vector<std::string> linked_item_labels{};
  // The primary link's `link_id` when it has a `preferred_value`.
  std::optional<std::string> primary_link_id{};
  // The labels of the returned items that belong to the primary link.
  std::vector<std::string> primary_link_item_labels{};
  // Always equal to `preferred_value`.
  std::optional<std::string> primary_preferred_value{};

  friend bool operator==(const RecipientSnapshot&, const RecipientSnapshot&) = default;
};

// Builds the snapshot of the recipient stored under `recipient_key` (matched
// exactly). Fails only with NotFound, message "recipient <key> not found"
// with the key as given. Reads the store, never changes it.
[[nodiscard]] std::expected<RecipientSnapshot, ServiceError> get_recipient_snapshot(
    const RecipientRepository& repository, std::string_view recipient_key);

}  // namespace service
