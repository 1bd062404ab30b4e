#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace service {

// Whether a recipient's data is inconsistent across providers or incomplete.
// Default: not detected, no message.
struct Discrepancy {
  bool detected = false;
  // Present exactly when `detected` is true in a merged record.
  std::optional<std::string> message{};

  friend bool operator==(const Discrepancy&, const Discrepancy&) = default;
};

// Values set by hand on a stored record; every merge keeps them over the
// providers' values. Default: no override.
struct ManualOverrides {
  std::optional<std::string> discord_username{};

  friend bool operator==(const ManualOverrides&, const ManualOverrides&) = default;
};

// The merged view of one recipient, keyed by `github_login`. A plain value:
// copies are deep and independent of their source.
struct MergedRecipient {
  std::string github_login{};
  std::optional<std::string> github_id{};
  std::optional<std::string> shopify_customer_id{};
  std::optional<std::string> shopify_order_id{};
  std::optional<std::string> discord_username{};
  std::optional<std::string> profile_text_1{};
  std::vector<std::string> missing_fields{};
  Discrepancy discrepancy{};
  ManualOverrides manual_overrides{};
  // Set by the store on every accepted save; a merge carries the stored one.
  std::int64_t version = 0;
  std::optional<std::string> profile_text_5{};
  std::optional<std::string> profile_text_7{};
  std::optional<std::string> profile_text_8{};
  std::vector<std::string> profile_list_1{};
  std::vector<std::string> profile_list_2{};

  friend bool operator==(const MergedRecipient&, const MergedRecipient&) = default;
};

}  // namespace service
