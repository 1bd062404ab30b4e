#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace recipientd {

/// How much a log line matters.
enum class LogLevel : unsigned char {
  Info,   ///< start, stop, each request
  Error,  ///< a failure an operator should look at
};

/// What the log says of one answered request. Never a body, a query, a
/// header's value (but the request id) or a key.
struct RequestLog {
  std::string_view request_id;  ///< the X-Request-Id answered
  std::string_view method;      ///< "-" when the request line never arrived
  std::string_view route;       ///< the route's pattern, e.g. "/v1/recipients/{login}"; "-": none
  unsigned status = 0;          ///< the response's status
  std::chrono::microseconds duration;  ///< from the complete header to the response ready
  std::size_t bytes = 0;               ///< bytes of the response's body
  std::string_view client;             ///< the client's address and port
  std::string_view actor;              ///< the key's name; empty: anonymous (left out)
};

/// One JSON object on one line: `time` (RFC 3339, UTC, microseconds),
/// `level` ("info" or "error") and `message` (invalid UTF-8 replaced).
[[nodiscard]] std::string log_line(LogLevel level, std::string_view message);

/// The request's JSON log line: `time`, `level` ("info"), `message`
/// ("request"), `request_id`, `method`, `route`, `status`, `duration_s`,
/// `bytes`, `client` and, when there is one, `actor`.
[[nodiscard]] std::string request_log_line(const RequestLog& request);

/// Writes `line` and a line break to standard error in one write, so that
/// lines of different threads do not interleave.
void write_raw_log_line(std::string_view line) noexcept;

/// Writes `log_line(level, message)`; memory running out drops the line.
void write_log_line(std::string_view message, LogLevel level = LogLevel::Info) noexcept;

}  // namespace recipientd
