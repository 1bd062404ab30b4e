/*
 * Builds the Conflict error for a recipient whose version number can go no higher, with its key in
 * the message.
 */
#include "service/store/recipient_store.hpp"

#include <string>
#include <utility>

namespace service {

ServiceError version_limit_reached(std::string_view recipient_key) {
  std::string message = "the version of recipient ";
  message.append(recipient_key).append(" is at its limit; it cannot be saved again");
  return {ServiceError::Kind::Conflict, std::move(message)};
}

}  // namespace service
