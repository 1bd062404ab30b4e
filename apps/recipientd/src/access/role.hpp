#pragma once

#include <optional>
#include <string_view>

namespace recipientd {

/// What a key may do. Each role may do everything the one before it may.
enum class Role : unsigned char {
  Reader,  ///< every GET
  Writer,  ///< also merges, manual overrides, links, items and reverts
  Admin,   ///< also erasure, and /metrics when it asks for a key
};

/// Who may call a route: the entry every route of the table must name.
enum class Access : unsigned char {
  Unset,        ///< not a valid entry: the route table refuses it at compile time
  Open,         ///< anyone, with or without a key
  OpenOrAdmin,  ///< anyone; with `--metrics-auth`, an admin key only
  NeedsReader,  ///< a key of any role
  NeedsWriter,  ///< a writer or admin key
  NeedsAdmin,   ///< an admin key
};

/// The role's name in a keys file and in messages: "reader", "writer", "admin".
[[nodiscard]] std::string_view role_name(Role role) noexcept;

/// The role named `name` (exactly, in lower case); absent for any other text.
[[nodiscard]] std::optional<Role> parse_role(std::string_view name) noexcept;

/// `access` as `--routes` and the OpenAPI document write it: "open",
/// "open-or-admin", "reader", "writer", "admin" ("unset" for `Unset`).
[[nodiscard]] std::string_view access_name(Access access) noexcept;

}  // namespace recipientd
