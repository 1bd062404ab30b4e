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
  static constexpr std::tuple list{Field{.name = "detected", .member = &Discrepancy::detected},
                                   Field{.name = "message", .member = &Discrepancy::message}};
  /// Does not compile once Discrepancy gains a field that `list` lacks.
  static constexpr void all_fields_listed(Discrepancy& checked) {
    [[maybe_unused]] auto& [detected, message] = checked;
  }
};

/// The fields of `ManualOverrides`, in declaration order.
template <>
struct RecordFields<ManualOverrides> {
  /// One `Field` per member.
  static constexpr std::tuple list{
      Field{.name = "discord_username", .member = &ManualOverrides::discord_username}};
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
      Field{.name = "github_login", .member = &MergedRecipient::github_login},
      Field{.name = "github_id", .member = &MergedRecipient::github_id},
      Field{.name = "shopify_customer_id", .member = &MergedRecipient::shopify_customer_id},
      Field{.name = "shopify_order_id", .member = &MergedRecipient::shopify_order_id},
      Field{.name = "discord_username", .member = &MergedRecipient::discord_username},
      Field{.name = "profile_text_1", .member = &MergedRecipient::profile_text_1},
      Field{.name = "missing_fields", .member = &MergedRecipient::missing_fields},
      Field{.name = "discrepancy", .member = &MergedRecipient::discrepancy},
      Field{.name = "manual_overrides", .member = &MergedRecipient::manual_overrides},
      Field{.name = "version", .member = &MergedRecipient::version},
      Field{.name = "profile_text_5", .member = &MergedRecipient::profile_text_5},
      Field{.name = "profile_text_7", .member = &MergedRecipient::profile_text_7},
      Field{.name = "profile_text_8", .member = &MergedRecipient::profile_text_8},
      Field{.name = "profile_list_1", .member = &MergedRecipient::profile_list_1},
      Field{.name = "profile_list_2", .member = &MergedRecipient::profile_list_2}};
  /// Does not compile once MergedRecipient gains a field that `list` lacks.
  static constexpr void all_fields_listed(MergedRecipient& checked) {
    [[maybe_unused]] auto& [github_login, github_id, shopify_customer_id, shopify_order_id,
                            discord_username, profile_text_1, missing_fields, discrepancy,
                            manual_overrides, version, profile_text_5, profile_text_7,
                            profile_text_8, profile_list_1, profile_list_2] = checked;
  }
};

}  // namespace service
