/*
 * Turns a count of microseconds into seconds written as text: 10 gives 1e-05 and 1500000 gives
 * 1.5.
 */
#include "observe/prometheus_number.hpp"

#include <array>
#include <cstddef>
#include <cstdio>

namespace recipientd {

std::string prometheus_seconds(std::uint64_t micros) {
  std::array<char, 32> text{};
  const int length =
      std::snprintf(text.data(), text.size(), "%.6g", static_cast<double>(micros) / 1e6);
  return {text.data(), static_cast<std::size_t>(length)};
}

}  // namespace recipientd
