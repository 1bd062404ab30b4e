#pragma once

#include <optional>
#include <string>
#include <vector>

#include "service/records/merged_recipient.hpp"
#include "service/records/move_only.hpp"

namespace service {

// What the GitHub side knows about a recipient. Move-only.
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

// The Shopify customer linked to a recipient. Move-only.
struct ShopifyCustomer {
  std::string github_login{};
  std::string github_id{};
  // Absent when the link is incomplete.
  std::optional<std::string> shopify_customer_id{};
  // Names of the fields the link lacks; non-empty marks the data incomplete.
  std::vector<std::string> missing_fields{};
  [[no_unique_address]] MoveOnlyMarker move_only{};
};

// The Shopify shipment for a recipient. Move-only.
struct ShopifyShipment {
  std::optional<std::string> order_id{};
  std::optional<std::string> fulfillment_status{};
  std::optional<std::string> tracking_status{};
  [[no_unique_address]] MoveOnlyMarker move_only{};
};

// Everything one merge needs; consumed by `merge_recipient`. Move-only.
struct MergeInput {
  GithubIdentity github{};
  ShopifyCustomer shopify_customer{};
  ShopifyShipment shopify_shipment{};
  // The recipient's previously stored record; absent on the first merge.
  std::optional<MergedRecipient> existing{};
};

}  // namespace service
