#pragma once

// The server's refusal of a request on its own, before or instead of the
// work its route does: the framing of the request, its key, its path, query,
// headers or body do not do. Every layer that refuses (the HTTP framing, the
// access check, the routing, the decoding of what a request sends) says why
// in this one type; `http::refusal_response` makes it the answer.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace recipientd {

/// Why a request was refused: what was wrong, a message for the client, and
/// the header fields its answer carries.
struct Refusal {
  /// What was wrong; each kind answers with one status and its name as the
  /// body's `kind` (see `refusal_status`, `refusal_kind_name`).
  enum class Kind : unsigned char {
    BadRequest,                   ///< 400: malformed framing, target, query, header or body
    Unauthorized,                 ///< 401: no key, or one malformed or unknown
    Forbidden,                    ///< 403: a key whose role falls short of the route's
    NoRoute,                      ///< 404: no route has the path
    MethodNotAllowed,             ///< 405: a route has the path, none the method
    RequestTimeout,               ///< 408: the request did not arrive in time
    PayloadTooLarge,              ///< 413: a body over the limit
    PreconditionRequired,         ///< 428: a write that quotes no version
    RequestHeaderFieldsTooLarge,  ///< 431: request line, header or chunk lines over the limit
    TooManyConnections,           ///< 503: the server holds as many connections as it may
  };

  Kind kind = Kind::BadRequest;
  /// Says what is wrong, for the client; any bytes (the answer writes them
  /// as valid UTF-8). Never holds a key or an Authorization value.
  std::string message;
  /// Header fields the answer carries (WWW-Authenticate of a 401, Allow of
  /// a 405); Retry-After of a 503 comes on its own.
  std::vector<std::pair<std::string, std::string>> headers{};

  friend bool operator==(const Refusal&, const Refusal&) = default;
};

namespace detail {

struct RefusalAnswer {
  unsigned status;
  std::string_view kind;
};

// The status and `kind` of each refusal, in the enumeration's order.
inline constexpr std::array<RefusalAnswer, 10> kRefusalAnswers{{
    {.status = 400, .kind = "BadRequest"},
    {.status = 401, .kind = "Unauthorized"},
    {.status = 403, .kind = "Forbidden"},
    {.status = 404, .kind = "NoRoute"},
    {.status = 405, .kind = "MethodNotAllowed"},
    {.status = 408, .kind = "RequestTimeout"},
    {.status = 413, .kind = "PayloadTooLarge"},
    {.status = 428, .kind = "PreconditionRequired"},
    {.status = 431, .kind = "RequestHeaderFieldsTooLarge"},
    {.status = 503, .kind = "TooManyConnections"},
}};

static_assert(kRefusalAnswers.size() ==
                  static_cast<std::size_t>(Refusal::Kind::TooManyConnections) + 1,
              "every kind of refusal has one status and one name");

}  // namespace detail

/// The status a refusal of `kind` answers with.
[[nodiscard]] constexpr unsigned refusal_status(Refusal::Kind kind) noexcept {
  return detail::kRefusalAnswers.at(static_cast<std::size_t>(kind)).status;
}

/// The `kind` the body of a refusal's answer names: the enumerator's name,
/// e.g. "BadRequest".
[[nodiscard]] constexpr std::string_view refusal_kind_name(Refusal::Kind kind) noexcept {
  return detail::kRefusalAnswers.at(static_cast<std::size_t>(kind)).kind;
}

/// A `BadRequest` refusal with `message`.
[[nodiscard]] inline Refusal bad_request_refusal(std::string message) {
  return Refusal{.kind = Refusal::Kind::BadRequest, .message = std::move(message)};
}

}  // namespace recipientd
