#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace recipientd::testing {

/// What a probing client offers in its handshake.
struct TlsOffer {
  int min_version = 0;  ///< e.g. TLS1_2_VERSION
  int max_version = 0;  ///< e.g. TLS1_2_VERSION
  /// The TLS 1.2 (and older) suites offered, in OpenSSL's cipher-list
  /// syntax, in the client's order; empty: OpenSSL's defaults. Offered at
  /// security level 0, so that any suite can be tried.
  std::string ciphers{};
  /// The TLS 1.3 suites offered, e.g. "TLS_AES_128_GCM_SHA256"; empty:
  /// OpenSSL's defaults.
  std::string tls13_suites{};
};

/// How a probing handshake ended.
struct TlsOutcome {
  bool established = false;  ///< whether the handshake completed
  std::string protocol;      ///< e.g. "TLSv1.2"; empty when not established
  std::string cipher;        ///< the suite agreed, e.g. "ECDHE-RSA-AES128-GCM-SHA256"
  /// The alert the server sent when it refused the handshake (e.g. 70,
  /// protocol_version); 0 when it sent none.
  int alert = 0;
};

/// One handshake with 127.0.0.1:`port` offering `offer`, without checking
/// the server's certificate; the connection is closed afterwards.
[[nodiscard]] TlsOutcome probe_tls(std::uint16_t port, const TlsOffer& offer);

/// Every TLS 1.2 suite this client's OpenSSL knows (security level 0), by
/// its OpenSSL name.
[[nodiscard]] std::vector<std::string> every_tls12_suite();

}  // namespace recipientd::testing
