#pragma once

// Builders for the inputs the unit tests share: the recipient "octocat" as
// the providers and the store know it.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "service/service.hpp"

namespace service::support {

using Text = std::optional<std::string>;

// The GitHub side of "octocat", reporting `discord_username`.
inline GithubIdentity octocat_github(Text discord_username = "octo") {
  return GithubIdentity{
      .github_id = "gh-1",
      .discord_username = std::move(discord_username),
      .profile_text_1 = "1",
      .github_login = "octocat",
  };
}

// A complete customer link: customer id "shop-1", nothing missing.
inline ShopifyCustomer linked_customer(std::vector<std::string> missing_fields = {}) {
  return ShopifyCustomer{
      .github_login = "octocat",
      .github_id = "gh-1",
      .shopify_customer_id = "shop-1",
      .missing_fields = std::move(missing_fields),
  };
}

// A shipment of order "o1".
inline ShopifyShipment shipped_order(Text fulfillment_status = "Shipped",
                                     Text tracking_status = "In Transit") {
  return ShopifyShipment{
      .order_id = "o1",
      .fulfillment_status = std::move(fulfillment_status),
      .tracking_status = std::move(tracking_status),
  };
}

inline MergeInput merge_input(GithubIdentity github, ShopifyCustomer customer,
                              ShopifyShipment shipment,
                              std::optional<MergedRecipient> existing = std::nullopt) {
  return MergeInput{
      .github = std::move(github),
      .shopify_customer = std::move(customer),
      .shopify_shipment = std::move(shipment),
      .existing = std::move(existing),
  };
}

// A stored record of "octocat" as an earlier merge and a hand-set override
// left it.
inline MergedRecipient stored_octocat(Text discord_username, Text override_name,
                                      std::int64_t version = 7) {
  return MergedRecipient{
      .github_login = "octocat",
      .github_id = "gh-old",
      .shopify_customer_id = "shop-1",
      .discord_username = std::move(discord_username),
      .profile_text_1 = "1",
      .manual_overrides = ManualOverrides{.discord_username = std::move(override_name)},
      .version = version,
  };
}

inline constexpr const char* kDiscordField = "discord_username";

// The note a disagreement on the Discord user name raises for "octocat".
inline ConflictNote differs_note(Text provider_value, Text stored_value) {
  return ConflictNote{
      .recipient = "octocat",
      .field = kDiscordField,
      .provider_value = std::move(provider_value),
      .stored_value = std::move(stored_value),
      .message = "field discord_username differs between providers",
  };
}

// The note a winning manual override raises for "octocat".
inline ConflictNote override_note(Text provider_value, Text override_name) {
  return ConflictNote{
      .recipient = "octocat",
      .field = kDiscordField,
      .provider_value = std::move(provider_value),
      .stored_value = std::move(override_name),
      .message = "manual override preserved",
  };
}

}  // namespace service::support
