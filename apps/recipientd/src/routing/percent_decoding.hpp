#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "http/refusal.hpp"

namespace recipientd {

/// Decodes one path segment: every `%XX` (two hex digits, either case)
/// becomes that byte, every other character stands for itself (`+` too).
/// `%2F` is a byte of the result, never a separator. Refuses (`BadRequest`)
/// a `%` not followed by two hex digits, the message naming its place.
[[nodiscard]] std::expected<std::string, Refusal> percent_decode(std::string_view segment);

}  // namespace recipientd
