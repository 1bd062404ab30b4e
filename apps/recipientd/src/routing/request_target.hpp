#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "http/refusal.hpp"

// The request target as the routes read it: its path segments and its
// query parameters, percent-decoded.
namespace recipientd {

/// Decodes one path segment: every `%XX` (two hex digits, either case)
/// becomes that byte, every other character stands for itself (`+` too).
/// `%2F` is a byte of the result, never a separator. Refuses (`BadRequest`)
/// a `%` not followed by two hex digits, the message naming its place.
[[nodiscard]] std::expected<std::string, Refusal> percent_decode(std::string_view segment);

/// One `name=value` pair of a request target's query.
struct QueryParameter {
  std::string_view name;  ///< as the target spells it, up to the first `=`
  std::string value;      ///< after the first `=`, percent-decoded; empty without one
};

/// The parameters of `target`'s query (after its first `?`), in order,
/// repeats included; empty without a query. Refuses (`BadRequest`) a value
/// that does not percent-decode, the message naming its parameter first.
[[nodiscard]] std::expected<std::vector<QueryParameter>, Refusal> query_parameters(
    std::string_view target);

}  // namespace recipientd
