/*
 * Builds the server's JSON error answers: refusal_response looks up the status and name of a
 * refusal's kind, has error_response wrap them with the message, then adds the header fields.
 */
#include "http/message.hpp"

#include <utility>

#include <boost/json.hpp>

#include "json/utf8.hpp"

namespace recipientd::http {

Response error_response(unsigned status, std::string_view kind, std::string_view message) {
  boost::json::object error;
  error["kind"] = kind;
  error["message"] = replace_invalid_utf8(message);
  boost::json::object body;
  body["error"] = std::move(error);
  return Response{.status = status, .body = boost::json::serialize(body)};
}

Response refusal_response(Refusal refusal) {
  Response response = error_response(refusal_status(refusal.kind), refusal_kind_name(refusal.kind),
                                     refusal.message);
  // Replaces the whole header list, so Retry-After must be appended afterwards or it would be
  // lost.
  response.headers = std::move(refusal.headers);
  if (response.status == 503) {
    response.headers.emplace_back("Retry-After", "1");
  }
  return response;
}

}  // namespace recipientd::http
