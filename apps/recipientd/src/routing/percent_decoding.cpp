/*
 * Decodes in one pass from left to right, stopping with a refusal at the first broken escape.
 */
#include "routing/percent_decoding.hpp"

#include <optional>

#include "text/hex_value.hpp"

namespace recipientd {

std::expected<std::string, Refusal> percent_decode(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (std::size_t at = 0; at < segment.size(); ++at) {
    if (segment[at] != '%') {
      out += segment[at];
      continue;
    }
    // The bounds tests come first, so a '%' among the last two characters yields no digit and is
    // refused, not read past the end.
    const auto high = at + 1 < segment.size() ? hex_value(segment[at + 1]) : std::nullopt;
    const auto low = at + 2 < segment.size() ? hex_value(segment[at + 2]) : std::nullopt;
    if (!high || !low) {
      return std::unexpected(bad_request_refusal("a '%' at character " + std::to_string(at) +
                                                 " of the path segment is not followed by two "
                                                 "hex digits"));
    }
    // For "%2F", 2 shifted to 32, joined with 15, gives 47, the byte '/'.
    out += static_cast<char>((*high << 4U) | *low);
    at += 2;
  }
  return out;
}

}  // namespace recipientd
