/*
 * Builds the JSON body of an error answer; only the message is made valid UTF-8, so the kind must
 * be valid already.
 */
#include "http/message.hpp"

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

}  // namespace recipientd::http
