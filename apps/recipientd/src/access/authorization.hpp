#pragma once

#include <expected>
#include <optional>
#include <string>

#include "access/key_ring.hpp"
#include "http/message.hpp"
#include "routing/route_table.hpp"

namespace recipientd {

/// How the server decides who may call what.
struct AccessPolicy {
  /// The keys in force; null: no keys, every route open to anyone (allowed
  /// only on a loopback address unless `--allow-anonymous`).
  const KeyRing* keys = nullptr;
  bool metrics_auth = false;  ///< `--metrics-auth`: /metrics needs an admin key
};

/// Who sent a request that `authorize` let through.
struct Caller {
  std::string actor;  ///< the name of its key; empty when no key was looked at
  /// The key's role; `Role::Admin` on a server without keys (anyone may do
  /// anything); absent on a route that needs no key, whose key is not looked at.
  std::optional<Role> role;
};

/// The caller of `request` to `route` under `policy`: the name and role of
/// its key, or neither when the route needs none. Otherwise the refusal: 401
/// `Unauthorized` with `WWW-Authenticate: Bearer` for a missing, malformed or
/// unknown key, 403 `Forbidden` (its `actor` set) for a key whose role falls
/// short. No refusal repeats the key or the header.
[[nodiscard]] std::expected<Caller, http::Response> authorize(const AccessPolicy& policy,
                                                              const Route& route,
                                                              const http::Request& request);

}  // namespace recipientd
