#pragma once

#include <string_view>

namespace recipientd {

/// Whether `host` (an IPv4 or IPv6 literal) is a loopback address:
/// 127.0.0.0/8, ::1, or an IPv4-mapped 127.x.y.z. False for anything else,
/// the unspecified addresses and text that is no address included.
[[nodiscard]] bool is_loopback_address(std::string_view host) noexcept;

}  // namespace recipientd
