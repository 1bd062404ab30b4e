#include "handlers/responses.hpp"

#include <string>
#include <utility>

#include <boost/json.hpp>

#include "json/utf8.hpp"
#include "observe/log.hpp"

namespace recipientd {

namespace {

using service::ServiceError;

// A client retries a 503 after this many seconds.
constexpr std::string_view kRetryAfterSeconds = "1";

http::Response unavailable(std::string_view message, bool outcome_unknown) {
  boost::json::object error;
  error["kind"] = service::kind_name(ServiceError::Kind::Unavailable);
  error["message"] = message;
  if (outcome_unknown) {
    error["outcome"] = "unknown";
  }
  boost::json::object body;
  body["error"] = std::move(error);
  http::Response response = json_response(503, body);
  response.headers.emplace_back("Retry-After", kRetryAfterSeconds);
  return response;
}

}  // namespace

http::Response json_response(unsigned status, const boost::json::value& body) {
  return http::Response{.status = status, .body = boost::json::serialize(body)};
}

std::string quoted_version(std::int64_t version) {
  return '"' + std::to_string(version) + '"';
}

http::Response bad_request(std::string_view message) {
  return http::refusal_response(bad_request_refusal(std::string(message)));
}

http::Response store_error_response(const ServiceError& error) {
  switch (error.kind()) {
    case ServiceError::Kind::NotFound:
      return http::error_response(404, service::kind_name(error.kind()), error.message());
    case ServiceError::Kind::Conflict:
      return http::error_response(409, service::kind_name(error.kind()), error.message());
    case ServiceError::Kind::Unavailable: break;
  }
  write_log_line("store: " + error.message(), LogLevel::Error);
  if (error.is_outcome_unknown()) {
    return unavailable(
        "the store did not confirm the write: it may or may not have been applied; load the "
        "record before sending it again",
        true);
  }
  return unavailable("the store cannot serve the request now", false);
}

http::Response no_worker_response(std::int64_t waited_ms) {
  return unavailable(
      "no store worker was free within " + std::to_string(waited_ms) + " ms; nothing was done",
      false);
}

http::Response precondition_failed(std::string_view key, std::int64_t quoted,
                                   std::int64_t current) {
  boost::json::object error;
  error["kind"] = "Conflict";
  error["message"] =
      replace_invalid_utf8("recipient " + std::string(key) + " is at version " +
                           std::to_string(current) + ", not " + std::to_string(quoted));
  error["current_version"] = current;
  boost::json::object body;
  body["error"] = std::move(error);
  http::Response response = json_response(412, body);
  response.headers.emplace_back("ETag", quoted_version(current));
  return response;
}

http::Response precondition_required() {
  return http::refusal_response(Refusal{
      .kind = Refusal::Kind::PreconditionRequired,
      .message = "an If-Match header with the record's version (its ETag, e.g. If-Match: \"3\") "
                 "is required"});
}

}  // namespace recipientd
