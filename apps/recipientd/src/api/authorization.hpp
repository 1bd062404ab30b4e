#pragma once

#include <expected>
#include <string>

#include "api/route_table.hpp"
#include "auth/key_ring.hpp"
#include "http/message.hpp"

namespace recipientd {

/// How the server decides who may call what.
struct AccessPolicy {
  /// The keys in force; null: no keys, every route open to anyone (allowed
  /// only on a loopback address unless `--allow-anonymous`).
  const KeyRing* keys = nullptr;
  bool metrics_auth = false;  ///< `--metrics-auth`: /metrics needs an admin key
};

/// The actor of `request` to `route` under `policy`: the name of its key, or
/// empty when the route needs none. Otherwise the refusal: 401
/// `Unauthorized` with `WWW-Authenticate: Bearer` for a missing, malformed or
/// unknown key, 403 `Forbidden` (its `actor` set) for a key whose role falls
/// short. No refusal repeats the key or the header.
[[nodiscard]] std::expected<std::string, http::Response> authorize(const AccessPolicy& policy,
                                                                   const Route& route,
                                                                   const http::Request& request);

}  // namespace recipientd
