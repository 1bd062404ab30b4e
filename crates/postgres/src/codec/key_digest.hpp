#pragma once

#include <array>
#include <bit>
#include <string_view>

#include "digest/sha256.hpp"

// The digests the store keeps beside its keys: a btree entry cannot hold a
// key of any length, its 32-byte SHA-256 can.
namespace service::pg {

// A key's digest as the bytes libpq binds. A batch orders its rows by these
// (compared as char), the order its writes have always been made in.
using Digest = std::array<char, 32>;

// The SHA-256 of `key`. Throws std::bad_alloc when memory runs out.
[[nodiscard]] inline Digest key_digest(std::string_view key) {
  return std::bit_cast<Digest>(digest::sha256(key));
}

}  // namespace service::pg
