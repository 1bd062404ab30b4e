#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/refusal.hpp"

namespace recipientd::http {

/// One HTTP request as the routes see it. Views into the server's buffers,
/// valid while the handler runs.
struct Request {
  std::string_view method{};                   ///< e.g. "GET"
  std::string_view target{};                   ///< the request target as sent, e.g. "/v1/merges"
  std::optional<std::string_view> if_match{};  ///< the If-Match header, when sent
  /// The If-None-Match header, when sent (a cached file's ETag).
  std::optional<std::string_view> if_none_match{};
  /// The Authorization header, when sent. A secret: never logged, counted or
  /// repeated in an answer.
  std::optional<std::string_view> authorization{};
  std::string_view body{};
};

/// One HTTP response.
struct Response {
  unsigned status = 200;
  std::string body{};
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers{};  ///< further header fields
  std::string_view route{};  ///< the name of the route that answered, for metrics; empty: none
  /// The name of the key that sent the request (set by the dispatcher once the
  /// key is checked); empty: anonymous, or no key was accepted.
  std::string actor{};
};

/// The JSON error body `{"error": {"kind": ..., "message": ...}}` with its
/// status; `message` may hold any bytes (written as valid UTF-8).
[[nodiscard]] Response error_response(unsigned status, std::string_view kind,
                                      std::string_view message);

/// The answer to `refusal`: its status, the error body with its `kind` and
/// message, its header fields, and `Retry-After: 1` on a 503.
[[nodiscard]] Response refusal_response(Refusal refusal);

}  // namespace recipientd::http
