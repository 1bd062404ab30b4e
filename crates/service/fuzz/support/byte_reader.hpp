#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace service::fuzzing {

// Decodes values from a fuzzer's input bytes. Every read succeeds: an input
// that runs out reads as zero bytes, so any byte string decodes to something.
//
// Texts come either from a small pool (so that the fuzzer reaches equal and
// nearly equal values quickly) or as raw bytes of the input.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes) : rest_(bytes) {}

  [[nodiscard]] bool empty() const { return rest_.empty(); }

  std::uint8_t byte() {
    if (rest_.empty()) {
      return 0;
    }
    const std::uint8_t value = rest_.front();
    rest_ = rest_.subspan(1);
    return value;
  }

  bool flag() { return (byte() & 1U) != 0; }

  // Eight bytes, little-endian.
  std::int64_t int64() {
    std::uint64_t value = 0;
    for (unsigned shift = 0; shift < 64; shift += 8) {
      value |= std::uint64_t{byte()} << shift;
    }
    return static_cast<std::int64_t>(value);
  }

  // Up to `max_length` raw bytes, fewer when the input ends.
  std::string raw(std::size_t max_length) {
    const std::span<const std::uint8_t> taken = rest_.first(std::min(max_length, rest_.size()));
    rest_ = rest_.subspan(taken.size());
    return {taken.begin(), taken.end()};
  }

  // A text of `pool` or up to 63 raw bytes.
  std::string text(std::span<const std::string_view> pool) {
    const std::uint8_t choice = byte();
    if (choice < kRawChoice || pool.empty()) {
      return pool.empty() ? std::string{} : std::string(pool[choice % pool.size()]);
    }
    return raw(choice - kRawChoice);
  }

  // Absent for one choice in four, else a text as `text` reads it.
  std::optional<std::string> optional_text(std::span<const std::string_view> pool) {
    if (byte() % 4 == 0) {
      return std::nullopt;
    }
    return text(pool);
  }

  // Up to `max_entries` texts.
  std::vector<std::string> list(std::span<const std::string_view> pool, std::size_t max_entries) {
    const std::size_t count = byte() % (max_entries + 1);
    std::vector<std::string> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      entries.push_back(text(pool));
    }
    return entries;
  }

 private:
  static constexpr std::uint8_t kRawChoice = 0xC0;

  std::span<const std::uint8_t> rest_;
};

}  // namespace service::fuzzing
