#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/records/fields.hpp"

namespace service {

/// Whether a recipient's data is inconsistent across providers or incomplete.
/// Default: not detected, no message.
struct Discrepancy {
  bool detected = false;
  /// Present exactly when `detected` is true in a merged record.
  std::optional<std::string> message{};

  friend bool operator==(const Discrepancy&, const Discrepancy&) = default;
};

/// Values set by hand on a stored record; every merge keeps them over the
/// providers' values. Default: no override.
struct ManualOverrides {
  std::optional<std::string> discord_username{};

  friend bool operator==(const ManualOverrides&, const ManualOverrides&) = default;
};

/// The merged view of one recipient, keyed by `github_login`. A plain value:
/// copies are deep and independent of their source.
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
  /// Set by the store on every accepted save; a merge carries the stored one.
  std::int64_t version = 0;
  std::optional<std::string> profile_text_5{};
  std::optional<std::string> profile_text_7{};
  std::optional<std::string> profile_text_8{};
  std::vector<std::string> profile_list_1{};
  std::vector<std::string> profile_list_2{};

  friend bool operator==(const MergedRecipient&, const MergedRecipient&) = default;
};

/// The fields of the records above, in declaration order.
template <>
struct RecordFields<Discrepancy> {
  static constexpr std::tuple list{Field{"detected", &Discrepancy::detected},
                                   Field{"message", &Discrepancy::message}};
  /// Does not compile once Discrepancy gains a field that `list` lacks.
  static constexpr void all_fields_listed(Discrepancy& checked) {
    [[maybe_unused]] auto& [detected, message] = checked;
  }
};

template <>
struct RecordFields<ManualOverrides> {
  static constexpr std::tuple list{Field{"discord_username", &ManualOverrides::discord_username}};
  /// Does not compile once ManualOverrides gains a field that `list` lacks.
  static constexpr void all_fields_listed(ManualOverrides& checked) {
    [[maybe_unused]] auto& [discord_username] = checked;
  }
};

template <>
struct RecordFields<MergedRecipient> {
  static constexpr std::tuple list{
      Field{"github_login", &MergedRecipient::github_login},
      Field{"github_id", &MergedRecipient::github_id},
      Field{"shopify_customer_id", &MergedRecipient::shopify_customer_id},
      Field{"shopify_order_id", &MergedRecipient::shopify_order_id},
      Field{"discord_username", &MergedRecipient::discord_username},
      Field{"profile_text_1", &MergedRecipient::profile_text_1},
      Field{"missing_fields", &MergedRecipient::missing_fields},
      Field{"discrepancy", &MergedRecipient::discrepancy},
      Field{"manual_overrides", &MergedRecipient::manual_overrides},
      Field{"version", &MergedRecipient::version},
      Field{"profile_text_5", &MergedRecipient::profile_text_5},
      Field{"profile_text_7", &MergedRecipient::profile_text_7},
      Field{"profile_text_8", &MergedRecipient::profile_text_8},
      Field{"profile_list_1", &MergedRecipient::profile_list_1},
      Field{"profile_list_2", &MergedRecipient::profile_list_2}};
  /// Does not compile once MergedRecipient gains a field that `list` lacks.
  static constexpr void all_fields_listed(MergedRecipient& checked) {
    [[maybe_unused]] auto& [github_login, github_id, shopify_customer_id, shopify_order_id,
                            discord_username, profile_text_1, missing_fields, discrepancy,
                            manual_overrides, version, profile_text_5, profile_text_7,
                            profile_text_8, profile_list_1, profile_list_2] = checked;
  }
};

}  // namespace service
