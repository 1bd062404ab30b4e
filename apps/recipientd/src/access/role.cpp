/*
 * Maps roles and access levels to fixed texts, and finds a role by comparing with role_name, so
 * both directions share one spelling.
 */
#include "access/role.hpp"

namespace recipientd {

std::string_view role_name(Role role) noexcept {
  switch (role) {
    case Role::Reader: return "reader";
    case Role::Writer: return "writer";
    case Role::Admin: return "admin";
  }
  // Reached only by a value outside the enumerators, which gets the name of the lowest role.
  return "reader";
}

std::optional<Role> parse_role(std::string_view name) noexcept {
  // A new role must be added here too, or its name will not parse.
  for (const Role role : {Role::Reader, Role::Writer, Role::Admin}) {
    if (name == role_name(role)) {
      return role;
    }
  }
  return std::nullopt;
}

std::string_view access_name(Access access) noexcept {
  switch (access) {
    case Access::Open: return "open";
    case Access::OpenOrAdmin: return "open-or-admin";
    case Access::NeedsReader: return "reader";
    case Access::NeedsWriter: return "writer";
    case Access::NeedsAdmin: return "admin";
    case Access::Unset: break;
  }
  return "unset";
}

}  // namespace recipientd
