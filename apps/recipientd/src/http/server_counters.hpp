#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace recipientd::http {

/// Why the server closed a connection or refused a request on its own.
enum class RefusalReason : unsigned char {
  TooManyConnections,  ///< a new connection at the limit, every other one busy: 503
  Shed,                ///< a waiting connection closed to make room for a new one
  HeaderTimeout,       ///< no complete header within the header timeout
  ReadTimeout,         ///< no complete request within the read timeout
  HeaderLimit,         ///< header (or chunk lines, trailer) over the header limit: 431
  BodyLimit,           ///< body over the body limit: 413
  BadRequest,          ///< malformed or ambiguous framing: 400
  TlsHandshake,        ///< a TLS handshake that failed or stalled (plain HTTP to a TLS port)
  Count,               ///< the number of reasons, not a reason
};

/// The metrics label of each reason, in the enumeration's order.
inline constexpr std::array<std::string_view, static_cast<std::size_t>(RefusalReason::Count)>
    kRefusalLabels{"too_many_connections", "shed",       "header_timeout", "read_timeout",
                   "header_limit",         "body_limit", "bad_request",    "tls_handshake"};

/// What the server counts as it runs, read by the metrics from any thread.
struct ServerCounters {
  std::atomic<std::int64_t> open_connections{0};  ///< connections open now
  std::atomic<std::int64_t> in_flight{
      0};  ///< requests whose header arrived and whose answer has not
  /// Refusals by reason.
  std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(RefusalReason::Count)> refusals{};

  /// Counts one refusal.
  void refused(RefusalReason reason) noexcept {
    refusals.at(static_cast<std::size_t>(reason)).fetch_add(1, std::memory_order_relaxed);
  }
};

}  // namespace recipientd::http
