#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>
#include <service/store/change_feed.hpp>
#include <service/store/store_error.hpp>

#include "http/message.hpp"

namespace recipientd {

/// `body` serialized, with `status`.
[[nodiscard]] http::Response json_response(unsigned status, const boost::json::value& body);

/// A version as its ETag writes it: the decimal number in double quotes.
[[nodiscard]] std::string quoted_version(std::int64_t version);

/// The answer to a `BadRequest` refusal with `message` (any bytes; written
/// as valid UTF-8).
[[nodiscard]] http::Response bad_request(std::string_view message);

/// What the answer to a store error takes from the request besides the error.
struct StoreErrorContext {
  /// The recipient's key as the request named it: a version conflict's
  /// message names it.
  std::string_view key{};
  /// What was wrong with an argument the store refused (`InvalidArgument`),
  /// in the request's terms; empty: the store's message.
  std::string_view invalid_argument{};
  /// The identity of the feed a read of the change feed read: the
  /// positions of its `PositionExpired` and `PositionAhead` are written as
  /// that feed's.
  service::FeedIdentity feed = 0;
};

/// The answer to a store's failure, with the status, `kind` and Retry-After
/// its code's row of the table gives (handlers/store_answers.hpp):
/// - NotFound 404, Conflict 409: the store's message;
/// - VersionConflict 412: the current version in the body
///   (`current_version`) and as the ETag, the message naming `context.key`;
/// - InvalidArgument 400: `context.invalid_argument`;
/// - PositionExpired 410 with `resume_after`, PositionAhead 400 naming the
///   newest position: the feed's own words about its `after`;
/// - Unavailable, OutcomeUnknown 503: the details (which may name hosts,
///   sockets or server messages) go to the log only; when the outcome is
///   unknown the body says `"outcome": "unknown"`.
[[nodiscard]] http::Response store_error_response(const service::StoreError& error,
                                                  const StoreErrorContext& context = {});

/// The answer to a `PreconditionRequired` refusal (428) of a write sent
/// without If-Match.
[[nodiscard]] http::Response precondition_required();

/// 503 `Unavailable` with `Retry-After` for a store call that no worker could
/// start within `waited_ms`; nothing was done.
[[nodiscard]] http::Response no_worker_response(std::int64_t waited_ms);

}  // namespace recipientd
