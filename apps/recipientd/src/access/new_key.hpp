#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "access/role.hpp"

namespace recipientd {

/// A key just made, and the line of the keys file that admits it.
struct NewKey {
  std::string key;   ///< 64 hex digits: 256 bits from the operating system's generator
  std::string line;  ///< "NAME ROLE SHA256HEX"
};

/// Makes a key for `name` (see `valid_key_name`) with `role`; a message when
/// the name is not valid or the system gives no random bytes.
[[nodiscard]] std::expected<NewKey, std::string> make_new_key(std::string_view name, Role role);

}  // namespace recipientd
