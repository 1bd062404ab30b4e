/*
 * Compares digests and converts them to and from hex, high digit first both ways, so
 * parse_hex_digest undoes to_hex.
 */
#include "access/sha256.hpp"

#include <cstddef>

#include <openssl/crypto.h>

#include "text/hex_value.hpp"

namespace recipientd {

bool same_digest(const Digest& left, const Digest& right) noexcept {
  return CRYPTO_memcmp(left.data(), right.data(), left.size()) == 0;
}

std::string to_hex(const Digest& digest) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * digest.size());
  for (const unsigned char byte : digest) {
    // Byte 0xa3 gives 'a' from its high four bits, then '3' from its low four.
    hex += kDigits[byte >> 4U];
    hex += kDigits[byte & 0xFU];
  }
  return hex;
}

std::optional<Digest> parse_hex_digest(std::string_view hex) noexcept {
  Digest digest{};
  // Checked before the loop, which relies on it to stay in range: the last byte, index 31, reads
  // characters 62 and 63.
  if (hex.size() != 2 * digest.size()) {
    return std::nullopt;
  }
  for (std::size_t index = 0; index < digest.size(); ++index) {
    const auto high = hex_value(hex[2 * index]);
    const auto low = hex_value(hex[(2 * index) + 1]);
    if (!high || !low) {
      return std::nullopt;
    }
    digest.at(index) = static_cast<unsigned char>((*high << 4U) | *low);
  }
  return digest;
}

}  // namespace recipientd
