#pragma once

#include <expected>
#include <optional>
#include <string>

#include "access/key_ring.hpp"
#include "http/message.hpp"
#include "http/refusal.hpp"
#include "routing/route_table.hpp"

namespace recipientd {

/// How the server decides who may call what.
struct AccessPolicy {
  /// The keys in force; null: no keys, every route open to anyone (allowed
  /// only on a loopback address unless `--allow-anonymous`).
  const KeyRing* keys = nullptr;
  bool metrics_auth = false;  ///< `--metrics-auth`: /metrics needs an admin key
};

/// The role a key needs for `access`; absent when no key is needed.
/// `metrics_auth`: whether `--metrics-auth` was given.
[[nodiscard]] std::optional<Role> needed_role(Access access, bool metrics_auth) noexcept;

/// Who sent a request, as its key tells (see `identify`).
struct Caller {
  std::string actor;  ///< the name of its key; empty when no key was looked at
  /// The key's role; `Role::Admin` on a server without keys (anyone may do
  /// anything); absent on a route that needs no key, whose key is not looked at.
  std::optional<Role> role;
};

/// The caller of `request` to `route` under `policy`: the name and role of
/// its key, or neither when the route needs none. Otherwise the refusal
/// (`Unauthorized`, with its `WWW-Authenticate` challenge) of a missing,
/// malformed or unknown key. The refusal never repeats the key or the header.
[[nodiscard]] std::expected<Caller, Refusal> identify(const AccessPolicy& policy,
                                                      const Route& route,
                                                      const http::Request& request);

/// Whether `caller` (as `identify` found it) may call `route` under
/// `policy`: nothing, or the refusal (`Forbidden`) of a role that falls short,
/// naming both roles.
[[nodiscard]] std::expected<void, Refusal> permit(const AccessPolicy& policy, const Route& route,
                                                  const Caller& caller);

}  // namespace recipientd
