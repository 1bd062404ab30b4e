#pragma once

#include <cstdint>
#include <memory>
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

/// A keep-alive connection over TLS 1.2 or 1.3 to 127.0.0.1:`port` that
/// trusts the PEM certificate in `ca_file` only.
class TlsConnection {
 public:
  /// Connects and completes the handshake; `open()` says whether it did.
  TlsConnection(std::uint16_t port, const std::string& ca_file);
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;
  TlsConnection(TlsConnection&&) = delete;
  TlsConnection& operator=(TlsConnection&&) = delete;
  ~TlsConnection();

  /// Whether the handshake completed with a certificate `ca_file` vouches for.
  [[nodiscard]] bool open() const noexcept;

  /// Sends one request without a body, keeping the connection open, and
  /// reads its answer; status 0 when the exchange failed.
  [[nodiscard]] Reply request(std::string_view method, std::string_view target);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace recipientd::testing
