#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace recipientd {

/// The offset of the first byte of `text` that is not part of a well-formed
/// UTF-8 sequence (overlong forms, encoded surrogates and code points above
/// U+10FFFF are not well formed); absent when all of `text` is valid UTF-8.
[[nodiscard]] std::optional<std::size_t> first_invalid_utf8(std::string_view text) noexcept;

/// `text` with every byte that is not part of a well-formed UTF-8 sequence
/// replaced by U+FFFD; valid text comes back unchanged.
[[nodiscard]] std::string replace_invalid_utf8(std::string_view text);

}  // namespace recipientd
