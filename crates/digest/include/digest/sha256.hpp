#pragma once

#include <array>
#include <string_view>

// SHA-256 through OpenSSL's libcrypto: the one digest of the PostgreSQL
// store (the digests it keeps beside its keys) and of recipientd (the
// digests of its keys). Internal to this repository: neither installed nor
// part of the library's API.
namespace service::digest {

/// The 32 bytes of a SHA-256 digest.
using Sha256 = std::array<unsigned char, 32>;

/// The SHA-256 (FIPS 180-4) of `bytes`. Throws std::bad_alloc when libcrypto
/// runs out of memory, its only way to fail.
[[nodiscard]] Sha256 sha256(std::string_view bytes);

}  // namespace service::digest
