#pragma once

#include <optional>
#include <string_view>

#include <service/store/recipient_store.hpp>

#include "access/role.hpp"
#include "http/message.hpp"
#include "http/server.hpp"
#include "observe/metrics.hpp"

namespace recipientd {

class FeedWaiters;

/// What a route's handler is given: the request, its path parameter already
/// percent-decoded and checked, who sent it, and what the server shares.
struct RouteCall {
  const http::Request* request;  ///< the request as it arrived; never null
  std::string_view key;          ///< the path parameter; empty for a route without one
  /// Who sent it: the name of the key that the request presented, already
  /// checked against the route's access; empty when anonymous (a server
  /// without keys, or an open route). Valid while the handler runs; what
  /// records it (a version's history) copies it.
  std::string_view actor;
  /// The role of the key that `actor` names (see `Caller::role`).
  std::optional<Role> role;
  service::RecipientStore* store;  ///< the store every thread shares; never null
  Metrics* metrics;                ///< the server's counters; never null
  /// Where reads of the change feed wait for it to move; null: they never
  /// wait.
  FeedWaiters* feed = nullptr;
  /// Where a snapshot GET reads first (standbys, `--read-from standby`),
  /// before `store` when that copy lacks the version asked for; null: `store`
  /// alone.
  service::RecipientStore* reads = nullptr;
};

/// Answers one request of its route. Never throws for any request; may throw
/// only when memory runs out.
using RouteHandler = http::Response (*)(const RouteCall& call);

/// Answers one request of its route through `respond`, at once or later
/// from another thread (a read that waits for an event). `call.request`
/// stays valid until then; the other views only while it runs. Never throws.
using DeferredHandler = void (*)(const RouteCall& call, http::Respond respond) noexcept;

}  // namespace recipientd
