#pragma once

// The routes of the service itself: liveness, readiness, metrics.

#include "http/message.hpp"
#include "routing/route_call.hpp"

namespace recipientd {

/// GET /healthz: 200 while the process serves; touches no store.
[[nodiscard]] http::Response handle_healthz(const RouteCall& call);
/// GET /readyz: 200 when the store answers, else its 503.
[[nodiscard]] http::Response handle_readyz(const RouteCall& call);
/// GET /metrics: the counters in the Prometheus text format; touches no store.
[[nodiscard]] http::Response handle_metrics(const RouteCall& call);

}  // namespace recipientd
