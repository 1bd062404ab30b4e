#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>
#include <service/api/service_error.hpp>

#include "http/message.hpp"

namespace recipientd {

/// `body` serialized, with `status`.
[[nodiscard]] http::Response json_response(unsigned status, const boost::json::value& body);

/// A version as its ETag writes it: the decimal number in double quotes.
[[nodiscard]] std::string quoted_version(std::int64_t version);

/// The answer to a `BadRequest` refusal with `message` (any bytes; written
/// as valid UTF-8).
[[nodiscard]] http::Response bad_request(std::string_view message);

/// The answer to a store's failure: 404 `NotFound`, 409 `Conflict`, or 503
/// `Unavailable` with `Retry-After`. The details of an `Unavailable` error
/// (which may name hosts, sockets or server messages) go to the log only;
/// when its outcome is unknown the body says `"outcome": "unknown"`.
[[nodiscard]] http::Response store_error_response(const service::ServiceError& error);

/// 412 `Conflict` for a write that quoted version `quoted` of the recipient
/// `key` while it is at `current`: the version in the body
/// (`current_version`) and as the ETag.
[[nodiscard]] http::Response precondition_failed(std::string_view key, std::int64_t quoted,
                                                 std::int64_t current);

/// The answer to a `PreconditionRequired` refusal (428) of a write sent
/// without If-Match.
[[nodiscard]] http::Response precondition_required();

/// 503 `Unavailable` with `Retry-After` for a store call that no worker could
/// start within `waited_ms`; nothing was done.
[[nodiscard]] http::Response no_worker_response(std::int64_t waited_ms);

}  // namespace recipientd
