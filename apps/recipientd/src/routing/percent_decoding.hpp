#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace recipientd {

/// Decodes one path segment: every `%XX` (two hex digits, either case)
/// becomes that byte, every other character stands for itself (`+` too).
/// `%2F` is a byte of the result, never a separator. Fails with a message on
/// a `%` not followed by two hex digits.
[[nodiscard]] std::expected<std::string, std::string> percent_decode(std::string_view segment);

}  // namespace recipientd
