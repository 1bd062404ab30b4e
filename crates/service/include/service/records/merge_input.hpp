#pragma once

#include <optional>
#include <string>
#include <vector>

#include "service/records/fields.hpp"
#include "service/records/merged_recipient.hpp"
#include "service/records/move_only.hpp"

namespace service {

/// What the GitHub side knows about a recipient. Move-only.
struct GithubIdentity {
  std::string github_id{};
  std::optional<std::string> discord_username{};
  std::optional<std::string> profile_text_1{};
  std::optional<std::string> profile_text_2{};
  std::optional<std::string> profile_text_3{};
  std::string github_login{};
  std::optional<std::string> profile_text_4{};
  std::optional<std::string> profile_text_5{};
  std::optional<std::string> profile_text_6{};
  std::optional<std::string> profile_text_7{};
  std::optional<std::string> profile_text_8{};
  std::vector<std::string> profile_list_1{};
  std::vector<std::string> profile_list_2{};
  [[no_unique_address]] MoveOnlyMarker move_only{};
};

/// The Shopify customer linked to a recipient. Move-only.
struct ShopifyCustomer {
  std::string github_login{};
  std::string github_id{};
  /// Absent when the link is incomplete.
  std::optional<std::string> shopify_customer_id{};
  /// Names of the fields the link lacks; non-empty marks the data incomplete.
  std::vector<std::string> missing_fields{};
  [[no_unique_address]] MoveOnlyMarker move_only{};
};

/// The Shopify shipment for a recipient. Move-only.
struct ShopifyShipment {
  std::optional<std::string> order_id{};
  std::optional<std::string> fulfillment_status{};
  std::optional<std::string> tracking_status{};
  [[no_unique_address]] MoveOnlyMarker move_only{};
};

/// Everything one merge needs; consumed by `merge_recipient`. Move-only.
struct MergeInput {
  GithubIdentity github{};
  ShopifyCustomer shopify_customer{};
  ShopifyShipment shopify_shipment{};
  /// The recipient's previously stored record; absent on the first merge.
  std::optional<MergedRecipient> existing{};
};

/// The fields of the records above, in declaration order.
template <>
struct RecordFields<GithubIdentity> {
  static constexpr std::tuple list{Field{"github_id", &GithubIdentity::github_id},
                                   Field{"discord_username", &GithubIdentity::discord_username},
                                   Field{"profile_text_1", &GithubIdentity::profile_text_1},
                                   Field{"profile_text_2", &GithubIdentity::profile_text_2},
                                   Field{"profile_text_3", &GithubIdentity::profile_text_3},
                                   Field{"github_login", &GithubIdentity::github_login},
                                   Field{"profile_text_4", &GithubIdentity::profile_text_4},
                                   Field{"profile_text_5", &GithubIdentity::profile_text_5},
                                   Field{"profile_text_6", &GithubIdentity::profile_text_6},
                                   Field{"profile_text_7", &GithubIdentity::profile_text_7},
                                   Field{"profile_text_8", &GithubIdentity::profile_text_8},
                                   Field{"profile_list_1", &GithubIdentity::profile_list_1},
                                   Field{"profile_list_2", &GithubIdentity::profile_list_2}};
  /// Does not compile once GithubIdentity gains a field that `list` lacks.
  static constexpr void all_fields_listed(GithubIdentity& checked) {
    [[maybe_unused]] auto& [github_id, discord_username, profile_text_1, profile_text_2,
                            profile_text_3, github_login, profile_text_4, profile_text_5,
                            profile_text_6, profile_text_7, profile_text_8, profile_list_1,
                            profile_list_2, move_only] = checked;
  }
};

template <>
struct RecordFields<ShopifyCustomer> {
  static constexpr std::tuple list{
      Field{"github_login", &ShopifyCustomer::github_login},
      Field{"github_id", &ShopifyCustomer::github_id},
      Field{"shopify_customer_id", &ShopifyCustomer::shopify_customer_id},
      Field{"missing_fields", &ShopifyCustomer::missing_fields}};
  /// Does not compile once ShopifyCustomer gains a field that `list` lacks.
  static constexpr void all_fields_listed(ShopifyCustomer& checked) {
    [[maybe_unused]] auto& [github_login, github_id, shopify_customer_id, missing_fields,
                            move_only] = checked;
  }
};

template <>
struct RecordFields<ShopifyShipment> {
  static constexpr std::tuple list{
      Field{"order_id", &ShopifyShipment::order_id},
      Field{"fulfillment_status", &ShopifyShipment::fulfillment_status},
      Field{"tracking_status", &ShopifyShipment::tracking_status}};
  /// Does not compile once ShopifyShipment gains a field that `list` lacks.
  static constexpr void all_fields_listed(ShopifyShipment& checked) {
    [[maybe_unused]] auto& [order_id, fulfillment_status, tracking_status, move_only] = checked;
  }
};

template <>
struct RecordFields<MergeInput> {
  static constexpr std::tuple list{Field{"github", &MergeInput::github},
                                   Field{"shopify_customer", &MergeInput::shopify_customer},
                                   Field{"shopify_shipment", &MergeInput::shopify_shipment},
                                   Field{"existing", &MergeInput::existing}};
  /// Does not compile once MergeInput gains a field that `list` lacks.
  static constexpr void all_fields_listed(MergeInput& checked) {
    [[maybe_unused]] auto& [github, shopify_customer, shopify_shipment, existing] = checked;
  }
};

}  // namespace service
