/*
 * Words the refusals that from_json returns for a value of the wrong type: kind_of describes the
 * value, and wrong_type joins path, expectation and description.
 */
#include "json/record_json.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace recipientd::json::detail {

std::string_view kind_of(const boost::json::value& value) noexcept {
  switch (value.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return value.get_bool() ? "true" : "false";
    case boost::json::kind::int64:
    case boost::json::kind::uint64: return "an integer out of range";
    case boost::json::kind::double_: return "a number that is not an integer";
    case boost::json::kind::string: return "a string";
    case boost::json::kind::array: return "an array";
    case boost::json::kind::object: return "an object";
  }
  return "a value";
}

Refusal wrong_type(std::string_view path, std::string_view wanted,
                   const boost::json::value& value) {
  // kind_of sees only the value, so its wording for integers is corrected below: 5 for "a string"
  // becomes "an integer", -1 for an unsigned field "an integer out of range".
  std::string_view got = kind_of(value);
  if (value.is_int64() || value.is_uint64()) {
    // An integer is only ever refused for its range or where a non-number
    // is wanted.
    got = wanted.starts_with("an integer") ? "an integer out of range" : "an integer";
  }
  // The path can contain member names taken from the input.
  std::string message = replace_invalid_utf8(path);
  message += ": expected ";
  message += wanted;
  message += ", got ";
  message += got;
  return bad_request_refusal(std::move(message));
}

}  // namespace recipientd::json::detail
