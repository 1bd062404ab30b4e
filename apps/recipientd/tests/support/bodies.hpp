#pragma once

#include <string>
#include <string_view>

namespace recipientd::testing {

/// A merge body for `login` whose GitHub side reports `discord` as the
/// Discord user name.
inline std::string merge_body(std::string_view login, std::string_view discord = "octo") {
  return R"({"github": {"github_id": "gh-1", "github_login": ")" + std::string(login) +
         R"(", "discord_username": ")" + std::string(discord) +
         R"(", "profile_text_1": "1"}, "shopify_customer": {"shopify_customer_id": "shop-1"},)"
         R"( "shopify_shipment": {"order_id": "o1"}})";
}

}  // namespace recipientd::testing
