#pragma once

#include <type_traits>

#include "service/records/merged_recipient.hpp"

namespace service::detail {

// The one list of the fields a stored record keeps, shared by the encoder and
// the decoder of the compact form so that neither can miss a field.
//
// Calls `visit` once per field, in a fixed order, with a reference to the
// field (const when `record` is const): every optional text, text list and
// flag. `github_login` and `version` are left out: the compact form keeps
// them in a header of their own, where they are read without decoding. The structured bindings fail
// to compile when a field is added to `MergedRecipient`, `Discrepancy` or `ManualOverrides`, so
// this list has to be extended with it.
template <typename Record, typename Visit>
  requires std::is_same_v<std::remove_const_t<Record>, MergedRecipient>
void for_each_stored_field(Record& record, Visit& visit) {
  auto& [github_login, github_id, shopify_customer_id, shopify_order_id, discord_username,
         profile_text_1, missing_fields, discrepancy, manual_overrides, version, profile_text_5,
         profile_text_7, profile_text_8, profile_list_1, profile_list_2] = record;
  auto& [detected, message] = discrepancy;
  auto& [override_discord_username] = manual_overrides;
  static_cast<void>(github_login);
  static_cast<void>(version);

  visit(github_id);
  visit(shopify_customer_id);
  visit(shopify_order_id);
  visit(discord_username);
  visit(profile_text_1);
  visit(missing_fields);
  visit(detected);
  visit(message);
  visit(override_discord_username);
  visit(profile_text_5);
  visit(profile_text_7);
  visit(profile_text_8);
  visit(profile_list_1);
  visit(profile_list_2);
}

}  // namespace service::detail
