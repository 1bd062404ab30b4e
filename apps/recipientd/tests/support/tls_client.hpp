#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/http_client.hpp"

namespace recipientd::testing {

/// The TLS versions a test client offers.
enum class TlsVersions : unsigned char {
  Modern,  ///< TLS 1.2 and 1.3
  Only12,  ///< TLS 1.2
  Only13,  ///< TLS 1.3
  Only11,  ///< TLS 1.1 (which the server must refuse)
};

/// Sends one request with `Connection: close` over TLS to 127.0.0.1:`port`,
/// trusting the PEM certificate in `ca_file` only, and reads the answer;
/// status 0 when the handshake or the exchange failed.
[[nodiscard]] Reply tls_request(std::uint16_t port, const std::string& ca_file,
                                std::string_view method, std::string_view target,
                                std::string_view body = {},
                                TlsVersions versions = TlsVersions::Modern);

/// The same with TLS 1.2 and 1.3 offered and the header fields `headers`
/// added to the request.
[[nodiscard]] Reply tls_request(std::uint16_t port, const std::string& ca_file,
                                std::string_view method, std::string_view target,
                                std::string_view body,
                                const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace recipientd::testing
