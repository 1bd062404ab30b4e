#pragma once

#include <optional>

namespace recipientd {

/// The value of one hex digit of either case (0 to 15); absent for any other
/// character. Shared by the percent-decoding of request targets and the
/// reading of the key file's digests.
[[nodiscard]] constexpr std::optional<unsigned> hex_value(char digit) noexcept {
  if (digit >= '0' && digit <= '9') {
    return static_cast<unsigned>(digit - '0');
  }
  if (digit >= 'a' && digit <= 'f') {
    return static_cast<unsigned>(digit - 'a' + 10);
  }
  if (digit >= 'A' && digit <= 'F') {
    return static_cast<unsigned>(digit - 'A' + 10);
  }
  return std::nullopt;
}

}  // namespace recipientd
