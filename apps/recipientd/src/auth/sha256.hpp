#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace recipientd {

/// A SHA-256 digest.
using Digest = std::array<unsigned char, 32>;

/// The SHA-256 of `text` (OpenSSL's libcrypto).
[[nodiscard]] Digest sha256(std::string_view text);

/// Whether `left` and `right` are equal, in a time that does not depend on
/// where they differ.
[[nodiscard]] bool same_digest(const Digest& left, const Digest& right) noexcept;

/// `digest` as 64 lower-case hex digits.
[[nodiscard]] std::string to_hex(const Digest& digest);

/// The digest written as exactly 64 hex digits of either case; absent for any
/// other text.
[[nodiscard]] std::optional<Digest> parse_hex_digest(std::string_view hex) noexcept;

}  // namespace recipientd
