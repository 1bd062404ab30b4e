/*
 * Builds the answers the handlers share. A store error's code picks a row of the table in
 * store_answers.hpp, which fixes the status, kind, Retry-After and outcome; store_error_response
 * adds the message and any extra members, and answer_of assembles the two. Refusals of the request
 * itself take another path, through http::refusal_response.
 */
#include "handlers/responses.hpp"

#include <string>
#include <utility>

#include <boost/json.hpp>

#include "handlers/store_answers.hpp"
#include "json/feed_json.hpp"
#include "json/utf8.hpp"
#include "observe/log.hpp"

namespace recipientd {

namespace {

using service::StoreError;

// A client retries a 503 after this many seconds.
constexpr std::string_view kRetryAfterSeconds = "1";

// The answer `row` gives: its status, the error body with its `kind`,
// `message` (any bytes; written as valid UTF-8) and then `members`, and
// Retry-After when the row asks for it.
http::Response answer_of(const StoreAnswer& row, std::string_view message,
                         boost::json::object members = {}) {
  boost::json::object error;
  error["kind"] = row.kind;
  // The message may carry bytes from the request, such as the key, while JSON text must be valid
  // UTF-8.
  error["message"] = replace_invalid_utf8(message);
  for (auto& member : members) {
    // Assigns by name, so a member called "kind" or "message" would replace the one set above.
    error[member.key()] = std::move(member.value());
  }
  if (row.outcome_unknown) {
    error["outcome"] = "unknown";
  }
  boost::json::object body;
  body["error"] = std::move(error);
  http::Response response = json_response(row.status, body);
  if (row.retry_after) {
    response.headers.emplace_back("Retry-After", kRetryAfterSeconds);
  }
  return response;
}

// A write that quoted version `conflict.expected_version` of the recipient
// `key` while it is at `conflict.current_version`.
http::Response precondition_failed(std::string_view key, service::VersionConflict conflict) {
  // A write quoting 3 against a recipient at 5 reads "is at version 5, not 3", with
  // current_version 5 and the ETag "5".
  const std::int64_t current = conflict.current_version;
  http::Response response =
      answer_of(store_answer(StoreError::Code::VersionConflict),
                "recipient " + std::string(key) + " is at version " + std::to_string(current) +
                    ", not " + std::to_string(conflict.expected_version),
                boost::json::object{{"current_version", current}});
  response.headers.emplace_back("ETag", quoted_version(current));
  return response;
}

}  // namespace

http::Response json_response(unsigned status, const boost::json::value& body) {
  return http::Response{.status = status, .body = boost::json::serialize(body)};
}

std::string quoted_version(std::int64_t version) {
  // The quotes belong to the tag: version 3 is sent as "3", the form If-Match expects back.
  return '"' + std::to_string(version) + '"';
}

http::Response bad_request(std::string_view message) {
  return http::refusal_response(bad_request_refusal(std::string(message)));
}

http::Response store_error_response(const StoreError& error, const StoreErrorContext& context) {
  const StoreAnswer& row = store_answer(error.code());
  // Names each code and has no default, so a compiler that warns about unhandled enumerators can
  // point out a new one.
  switch (error.code()) {
    case StoreError::Code::NotFound:
    case StoreError::Code::Conflict: return answer_of(row, error.message());
    case StoreError::Code::VersionConflict:
      // An error without conflict details falls back to a default VersionConflict instead of
      // reading an empty optional.
      return precondition_failed(context.key,
                                 error.conflict().value_or(service::VersionConflict{}));
    case StoreError::Code::InvalidArgument:
      // The explicit string_view gives both branches one type.
      return answer_of(row, context.invalid_argument.empty() ? std::string_view(error.message())
                                                             : context.invalid_argument);
    case StoreError::Code::PositionExpired:
      return answer_of(row,
                       "after: the entries after this position are no longer kept; read on from "
                       "resume_after (the oldest entry kept), after rebuilding what was missed",
                       boost::json::object{
                           {"resume_after", json::feed_position_text(
                                                context.feed, error.resume_after().value_or(0))}});
    // The newest position is written only into the message; unlike PositionExpired, this answer
    // has no member to resume from.
    case StoreError::Code::PositionAhead:
      return answer_of(row, "after: this store never gave out that position (its newest is " +
                                json::feed_position_text(context.feed, error.newest().value_or(0)) +
                                "): read again from the oldest entry (without after), or from an "
                                "export");
    // Only these two leave the switch; the other cases have returned, so what follows deals with
    // the 503s alone.
    case StoreError::Code::Unavailable:
    case StoreError::Code::OutcomeUnknown: break;
  }
  // The body below gets a fixed text, so the log is where the store's own message is kept.
  write_log_line("store: " + error.message(), LogLevel::Error);
  if (row.outcome_unknown) {
    return answer_of(row,
                     "the store did not confirm the write: it may or may not have been applied; "
                     "load the record before sending it again");
  }
  return answer_of(row, "the store cannot serve the request now");
}

// Borrows the Unavailable row, Retry-After included, though no store error exists and nothing is
// logged here. The text says that nothing was done, so call it only when the store call never
// started.
http::Response no_worker_response(std::int64_t waited_ms) {
  return answer_of(
      store_answer(StoreError::Code::Unavailable),
      "no store worker was free within " + std::to_string(waited_ms) + " ms; nothing was done");
}

http::Response precondition_required() {
  return http::refusal_response(Refusal{
      .kind = Refusal::Kind::PreconditionRequired,
      .message = "an If-Match header with the record's version (its ETag, e.g. If-Match: \"3\") "
                 "is required"});
}

}  // namespace recipientd
