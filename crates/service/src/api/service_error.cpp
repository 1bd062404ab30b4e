/*
 * Formats an error as its kind followed by the quoted message in parentheses, such as
 * NotFound("...").
 */
#include "service/api/service_error.hpp"

#include <ostream>
#include <string>

#include "api/debug_string.hpp"

namespace service {

const char* kind_name(ServiceError::Kind kind) noexcept {
  switch (kind) {
    case ServiceError::Kind::NotFound: return "NotFound";
    case ServiceError::Kind::Conflict: return "Conflict";
    case ServiceError::Kind::Unavailable: return "Unavailable";
  }
  // Reached only by a value outside the enumerators.
  return "Unknown";
}

std::ostream& operator<<(std::ostream& out, const ServiceError& error) {
  // Built as one string, so a field width set on the stream applies to the whole text.
  std::string text = kind_name(error.kind());
  text.push_back('(');
  detail::append_quoted(text, error.message());
  text.push_back(')');
  return out << text;
}

}  // namespace service
