#pragma once

#include <array>
#include <string_view>

namespace service::fuzzing {

using namespace std::string_view_literals;

// Recipient keys: near misses of one another in case, blanks, NUL bytes and
// invalid UTF-8, so that exact byte comparison is what tells them apart.
inline constexpr std::array kKeys = {
    ""sv, "octocat"sv, "Octocat"sv, "octocat "sv, "oct\0cat"sv, "oct"sv, "\xff\xfe"sv,
};

// Texts of every other kind: equal and nearly equal values, the words the
// system gives a meaning to, and bad input.
inline constexpr std::array kTexts = {
    ""sv,
    "octo"sv,
    "override"sv,
    "upstream"sv,
    "Override"sv,
    "stale"sv,
    "Stale"sv,
    "a\0b"sv,
    "a\0c"sv,
    "\xc0\xaf"sv,
    "shopify_customer_id"sv,
};

// Link and item identifiers.
inline constexpr std::array kIds = {""sv, "l1"sv, "l2"sv, "L1"sv, "l\0"sv};

}  // namespace service::fuzzing
