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
  std::string github_id{};  ///< the account id; the merged record's `github_id`
  /// The Discord user name; the merged record's, unless a manual override wins.
  std::optional<std::string> discord_username{};
  std::optional<std::string> profile_text_1{};       ///< carried into the merged record
  std::optional<std::string> profile_text_2{};       ///< not used by the merge
  std::optional<std::string> profile_text_3{};       ///< not used by the merge
  std::string github_login{};                        ///< the recipient's key
  std::optional<std::string> profile_text_4{};       ///< not used by the merge
  std::optional<std::string> profile_text_5{};       ///< carried into the merged record
  std::optional<std::string> profile_text_6{};       ///< not used by the merge
  std::optional<std::string> profile_text_7{};       ///< carried into the merged record
  std::optional<std::string> profile_text_8{};       ///< carried into the merged record
  std::vector<std::string> profile_list_1{};         ///< carried into the merged record
  std::vector<std::string> profile_list_2{};         ///< carried into the merged record
  [[no_unique_address]] MoveOnlyMarker move_only{};  ///< makes the record move-only
};

/// The Shopify customer linked to a recipient. Move-only.
struct ShopifyCustomer {
  std::string github_login{};  ///< not used by the merge: the GitHub side names the recipient
  std::string github_id{};     ///< not used by the merge
  /// Absent when the link is incomplete.
  std::optional<std::string> shopify_customer_id{};
  /// Names of the fields the link lacks; non-empty marks the data incomplete.
  std::vector<std::string> missing_fields{};
  [[no_unique_address]] MoveOnlyMarker move_only{};  ///< makes the record move-only
};

/// The Shopify shipment for a recipient. Move-only.
struct ShopifyShipment {
  std::optional<std::string> order_id{};             ///< the merged record's `shopify_order_id`
  std::optional<std::string> fulfillment_status{};   ///< not used by the merge
  std::optional<std::string> tracking_status{};      ///< not used by the merge
  [[no_unique_address]] MoveOnlyMarker move_only{};  ///< makes the record move-only
};

/// Everything one merge needs; consumed by `merge_recipient`. Move-only.
struct MergeInput {
  GithubIdentity github{};             ///< identity, Discord user name and profile data
  ShopifyCustomer shopify_customer{};  ///< the customer id and the missing fields
  ShopifyShipment shopify_shipment{};  ///< the order id
  /// The recipient's previously stored record; absent on the first merge.
  std::optional<MergedRecipient> existing{};
};

/// The fields of `GithubIdentity`, in declaration order.
template <>
struct RecordFields<GithubIdentity> {
  /// One `Field` per member.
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

/// The fields of `ShopifyCustomer`, in declaration order.
template <>
struct RecordFields<ShopifyCustomer> {
  /// One `Field` per member.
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

/// The fields of `ShopifyShipment`, in declaration order.
template <>
struct RecordFields<ShopifyShipment> {
  /// One `Field` per member.
  static constexpr std::tuple list{
      Field{"order_id", &ShopifyShipment::order_id},
      Field{"fulfillment_status", &ShopifyShipment::fulfillment_status},
      Field{"tracking_status", &ShopifyShipment::tracking_status}};
  /// Does not compile once ShopifyShipment gains a field that `list` lacks.
  static constexpr void all_fields_listed(ShopifyShipment& checked) {
    [[maybe_unused]] auto& [order_id, fulfillment_status, tracking_status, move_only] = checked;
  }
};

/// The fields of `MergeInput`, in declaration order.
template <>
struct RecordFields<MergeInput> {
  /// One `Field` per member.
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
