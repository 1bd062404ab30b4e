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
  bool detected = false;  ///< the sources disagree or the data is incomplete
  /// Present exactly when `detected` is true in a merged record.
  std::optional<std::string> message{};

  /// Equal when every field is equal.
  friend bool operator==(const Discrepancy&, const Discrepancy&) = default;
};

/// Values set by hand on a stored record; every merge keeps them over the
/// providers' values. Default: no override.
struct ManualOverrides {
  /// Wins over the providers' Discord user name.
  std::optional<std::string> discord_username{};

  /// Equal when every field is equal.
  friend bool operator==(const ManualOverrides&, const ManualOverrides&) = default;
};

/// The merged view of one recipient, keyed by `github_login`. A plain value:
/// copies are deep and independent of their source.
struct MergedRecipient {
  std::string github_login{};                        ///< the key: the GitHub login
  std::optional<std::string> github_id{};            ///< the GitHub account id
  std::optional<std::string> shopify_customer_id{};  ///< the linked Shopify customer
  std::optional<std::string> shopify_order_id{};     ///< the Shopify shipment's order
  /// The manual override when there is one, else the GitHub side's name.
  std::optional<std::string> discord_username{};
  std::optional<std::string> profile_text_1{};  ///< from the GitHub identity
  /// Names of the fields the Shopify customer link lacks; non-empty marks the
  /// data incomplete.
  std::vector<std::string> missing_fields{};
  Discrepancy discrepancy{};           ///< whether the sources disagree or the data is incomplete
  ManualOverrides manual_overrides{};  ///< values set by hand, kept over every merge
  /// Set by the store on every accepted save; a merge carries the stored one.
  std::int64_t version = 0;
  std::optional<std::string> profile_text_5{};  ///< from the GitHub identity
  std::optional<std::string> profile_text_7{};  ///< from the GitHub identity
  std::optional<std::string> profile_text_8{};  ///< from the GitHub identity
  std::vector<std::string> profile_list_1{};    ///< from the GitHub identity
  std::vector<std::string> profile_list_2{};    ///< from the GitHub identity

  /// Equal when every field is equal.
  friend bool operator==(const MergedRecipient&, const MergedRecipient&) = default;
};

/// The fields of `Discrepancy`, in declaration order.
template <>
struct RecordFields<Discrepancy> {
  /// One `Field` per member.
  static constexpr std::tuple list{Field{"detected", &Discrepancy::detected},
                                   Field{"message", &Discrepancy::message}};
  /// Does not compile once Discrepancy gains a field that `list` lacks.
  static constexpr void all_fields_listed(Discrepancy& checked) {
    [[maybe_unused]] auto& [detected, message] = checked;
  }
};

/// The fields of `ManualOverrides`, in declaration order.
template <>
struct RecordFields<ManualOverrides> {
  /// One `Field` per member.
  static constexpr std::tuple list{Field{"discord_username", &ManualOverrides::discord_username}};
  /// Does not compile once ManualOverrides gains a field that `list` lacks.
  static constexpr void all_fields_listed(ManualOverrides& checked) {
    [[maybe_unused]] auto& [discord_username] = checked;
  }
};

/// The fields of `MergedRecipient`, in declaration order.
template <>
struct RecordFields<MergedRecipient> {
  /// One `Field` per member.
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
