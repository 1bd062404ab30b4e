#pragma once

#include <array>
#include <string_view>

// SHA-256 (FIPS 180-4), for the digests the store keeps beside its keys:
// a btree entry cannot hold a key of any length, its 32-byte digest can.
namespace service::pg {

using Digest = std::array<char, 32>;

// The SHA-256 digest of `bytes`.
[[nodiscard]] Digest sha256(std::string_view bytes) noexcept;

}  // namespace service::pg
