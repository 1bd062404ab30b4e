#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace recipientd {

/// The request log line: method, path (without the query, non-printable bytes
/// as %XX), status and microseconds, e.g. "GET /healthz 200 41us". Never a
/// body, never a header.
[[nodiscard]] std::string request_log_line(std::string_view method, std::string_view target,
                                           unsigned status, std::chrono::microseconds elapsed);

/// Writes `line` and a line break to standard error in one write, so that
/// lines of different threads do not interleave.
void write_log_line(std::string_view line) noexcept;

}  // namespace recipientd
