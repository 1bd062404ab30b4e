#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "digest/sha256.hpp"

namespace recipientd {

/// A SHA-256 digest: the 32 bytes of service::digest::Sha256.
using Digest = service::digest::Sha256;

/// The SHA-256 of a text, through OpenSSL's libcrypto: the digest the
/// PostgreSQL store uses as well.
using service::digest::sha256;

/// Whether `left` and `right` are equal, in a time that does not depend on
/// where they differ.
[[nodiscard]] bool same_digest(const Digest& left, const Digest& right) noexcept;

/// `digest` as 64 lower-case hex digits.
[[nodiscard]] std::string to_hex(const Digest& digest);

/// The digest written as exactly 64 hex digits of either case; absent for any
/// other text.
[[nodiscard]] std::optional<Digest> parse_hex_digest(std::string_view hex) noexcept;

}  // namespace recipientd
