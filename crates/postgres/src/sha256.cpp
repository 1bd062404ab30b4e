/*
 * Computes a SHA-256 digest in one call, without allocating. `sha256` gathers the input into
 * 64-byte blocks and hands each full one to `compress`, which folds it into the eight-word state;
 * padding and the bit length close the last block, and the state is then written out as bytes.
 * Stored keys are looked up by these digests, and the schema upgrade fills the same columns with
 * PostgreSQL's own sha256(), so the output must stay standard SHA-256.
 */
#include "sha256.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>

namespace service::pg {
namespace {

constexpr std::array<std::uint32_t, 64> kRound{
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

using Block = std::array<unsigned char, 64>;

// Every index below runs over the fixed sizes of the arrays it reads.
// NOLINTBEGIN(cppcoreguidelines-pro-bounds-constant-array-index)

void compress(std::array<std::uint32_t, 8>& state, const Block& block) noexcept {
  std::array<std::uint32_t, 64> words{};
  for (std::size_t index = 0; index < 16; ++index) {
    // Widened before shifting: an unsigned char would be promoted to int, where a byte of 0x80 or
    // more shifted by 24 does not fit.
    words[index] =
        (std::uint32_t{block[index * 4]} << 24U) | (std::uint32_t{block[(index * 4) + 1]} << 16U) |
        (std::uint32_t{block[(index * 4) + 2]} << 8U) | std::uint32_t{block[(index * 4) + 3]};
  }
  for (std::size_t index = 16; index < 64; ++index) {
    const std::uint32_t early = words[index - 15];
    const std::uint32_t late = words[index - 2];
    const std::uint32_t s0 = std::rotr(early, 7) ^ std::rotr(early, 18) ^ (early >> 3U);
    const std::uint32_t s1 = std::rotr(late, 17) ^ std::rotr(late, 19) ^ (late >> 10U);
    words[index] = words[index - 16] + s0 + words[index - 7] + s1;
  }
  // Copies, not references: the rounds work on these while `state` keeps the values they are added
  // to at the end.
  auto [a, b, c, d, e, f, g, h] = state;
  for (std::size_t index = 0; index < 64; ++index) {
    const std::uint32_t sum1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
    const std::uint32_t choice = (e & f) ^ (~e & g);
    const std::uint32_t first = h + sum1 + choice + kRound[index] + words[index];
    const std::uint32_t sum0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
    const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    const std::uint32_t second = sum0 + majority;
    // Shifted from the last variable back, so that each takes its neighbour's value before that is
    // overwritten.
    h = g;
    g = f;
    f = e;
    e = d + first;
    d = c;
    c = b;
    b = a;
    a = first + second;
  }
  const std::array<std::uint32_t, 8> add{a, b, c, d, e, f, g, h};
  for (std::size_t index = 0; index < 8; ++index) {
    state[index] += add[index];
  }
}

}  // namespace

Digest sha256(std::string_view bytes) noexcept {
  std::array<std::uint32_t, 8> state{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  Block block{};
  std::size_t filled = 0;
  for (const char byte : bytes) {
    // `filled` is below 64 whenever an iteration ends, so the padding's first byte has room.
    block[filled++] = static_cast<unsigned char>(byte);
    if (filled == block.size()) {
      compress(state, block);
      filled = 0;
    }
  }
  // The padding: a one bit, zeros, then the length in bits, big-endian.
  block[filled++] = 0x80;
  // The length needs the last 8 bytes. After 55 bytes of input `filled` is 56 and one block is
  // enough; after 56 it is 57, so this block is zeroed to its end and the length goes into
  // another.
  if (filled > 56) {
    for (; filled < block.size(); ++filled) {
      block[filled] = 0;
    }
    compress(state, block);
    filled = 0;
  }
  // The zeros are written out because the block still holds bytes of the one before.
  for (; filled < 56; ++filled) {
    block[filled] = 0;
  }
  const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8U;
  for (std::size_t index = 0; index < 8; ++index) {
    // For 3 bytes of input `bits` is 24: block[63] becomes 24 and the seven bytes before it 0.
    block[56 + index] = static_cast<unsigned char>(bits >> (8U * (7U - index)));
  }
  compress(state, block);
  Digest digest{};
  for (std::size_t index = 0; index < 8; ++index) {
    for (std::size_t part = 0; part < 4; ++part) {
      digest[(index * 4) + part] = static_cast<char>(state[index] >> (8U * (3U - part)));
    }
  }
  return digest;
}
// NOLINTEND(cppcoreguidelines-pro-bounds-constant-array-index)

}  // namespace service::pg
