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
  static constexpr std::tuple list{
      Field{.name = "github_id", .member = &GithubIdentity::github_id},
      Field{.name = "discord_username", .member = &GithubIdentity::discord_username},
      Field{.name = "profile_text_1", .member = &GithubIdentity::profile_text_1},
      Field{.name = "profile_text_2", .member = &GithubIdentity::profile_text_2},
      Field{.name = "profile_text_3", .member = &GithubIdentity::profile_text_3},
      Field{.name = "github_login", .member = &GithubIdentity::github_login},
      Field{.name = "profile_text_4", .member = &GithubIdentity::profile_text_4},
      Field{.name = "profile_text_5", .member = &GithubIdentity::profile_text_5},
      Field{.name = "profile_text_6", .member = &GithubIdentity::profile_text_6},
      Field{.name = "profile_text_7", .member = &GithubIdentity::profile_text_7},
      Field{.name = "profile_text_8", .member = &GithubIdentity::profile_text_8},
      Field{.name = "profile_list_1", .member = &GithubIdentity::profile_list_1},
      Field{.name = "profile_list_2", .member = &GithubIdentity::profile_list_2}};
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
      Field{.name = "github_login", .member = &ShopifyCustomer::github_login},
      Field{.name = "github_id", .member = &ShopifyCustomer::github_id},
      Field{.name = "shopify_customer_id", .member = &ShopifyCustomer::shopify_customer_id},
      Field{.name = "missing_fields", .member = &ShopifyCustomer::missing_fields}};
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
      Field{.name = "order_id", .member = &ShopifyShipment::order_id},
      Field{.name = "fulfillment_status", .member = &ShopifyShipment::fulfillment_status},
      Field{.name = "tracking_status", .member = &ShopifyShipment::tracking_status}};
  /// Does not compile once ShopifyShipment gains a field that `list` lacks.
  static constexpr void all_fields_listed(ShopifyShipment& checked) {
    [[maybe_unused]] auto& [order_id, fulfillment_status, tracking_status, move_only] = checked;
  }
};

/// The fields of `MergeInput`, in declaration order.
template <>
struct RecordFields<MergeInput> {
  /// One `Field` per member.
  static constexpr std::tuple list{
      Field{.name = "github", .member = &MergeInput::github},
      Field{.name = "shopify_customer", .member = &MergeInput::shopify_customer},
      Field{.name = "shopify_shipment", .member = &MergeInput::shopify_shipment},
      Field{.name = "existing", .member = &MergeInput::existing}};
  /// Does not compile once MergeInput gains a field that `list` lacks.
  static constexpr void all_fields_listed(MergeInput& checked) {
    [[maybe_unused]] auto& [github, shopify_customer, shopify_shipment, existing] = checked;
  }
};

}  // namespace service
