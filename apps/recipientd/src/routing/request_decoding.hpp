#pragma once

// The request bodies the routes take, from bytes to records. Any bytes give
// either a decoded value or a `BadRequest` refusal whose message says what is
// wrong with them (valid UTF-8, e.g.
// "github.profile_list_1[0]: expected a string, got null").

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>
#include <service/db/store_records.hpp>
#include <service/records/merge_input.hpp>
#include <service/records/merged_recipient.hpp>

#include "http/refusal.hpp"

namespace recipientd {

/// Parses `body` as one JSON document of valid UTF-8 text.
[[nodiscard]] std::expected<boost::json::value, Refusal> parse_body(std::string_view body);

/// The merge input of a parsed merge body: an object with the members
/// `github`, `shopify_customer` and `shopify_shipment`. The stored record
/// (`existing`) is not part of a request; `github.github_login` must be a
/// login a path can name: not empty and without a NUL character.
[[nodiscard]] std::expected<service::MergeInput, Refusal> decode_merge_input(
    const boost::json::value& document);

/// `decode_merge_input` of the parsed `body`.
[[nodiscard]] std::expected<service::MergeInput, Refusal> decode_merge_body(std::string_view body);

/// A manual-override body: `{"discord_username": "..." or null}`.
[[nodiscard]] std::expected<service::ManualOverrides, Refusal> decode_override_body(
    std::string_view body);

/// A link body: the members of `RecipientLink`.
[[nodiscard]] std::expected<service::RecipientLink, Refusal> decode_link_body(
    std::string_view body);

/// An item body: the members of `LinkedItem`.
[[nodiscard]] std::expected<service::LinkedItem, Refusal> decode_item_body(std::string_view body);

/// The version an If-Match header quotes: a decimal integer in double
/// quotes, e.g. `"3"`; absent for anything else.
[[nodiscard]] std::optional<std::int64_t> parse_if_match(std::string_view header);

/// Refuses a key (a login or an id) that no path can name: an empty one or one
/// that holds a NUL character. `what` names the key in the message.
[[nodiscard]] std::expected<void, Refusal> check_key(std::string_view what, std::string_view key);

}  // namespace recipientd
