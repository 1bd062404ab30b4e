#pragma once

// The providers' views the merge race test merges, built alike by the
// contender processes and by the test that checks what they left.
#include <string>
#include <utility>

#include "service/records/merge_input.hpp"

namespace service::pg_test {

// The views of `login` with the Discord user name `discord`; everything
// else is the same for every merge.
inline MergeInput merge_input(std::string login, std::string discord) {
  return MergeInput{
      .github = {.github_id = "gh-7",
                 .discord_username = std::move(discord),
                 .profile_text_1 = "profile",
                 .github_login = std::move(login),
                 .profile_list_1 = {"a", "b"}},
      .shopify_customer = {.shopify_customer_id = "cust-1"},
      .shopify_shipment = {.order_id = "order-1"},
  };
}

}  // namespace service::pg_test
