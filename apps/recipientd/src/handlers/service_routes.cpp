/*
 * Answers liveness with a constant, readiness by pinging the store, and metrics with the text the
 * call's metrics object renders.
 */
#include "handlers/service_routes.hpp"

#include <boost/json.hpp>

#include "handlers/responses.hpp"

namespace recipientd {

http::Response handle_healthz(const RouteCall& /*call*/) {
  return json_response(200, boost::json::object{{"status", "ok"}});
}

http::Response handle_readyz(const RouteCall& call) {
  // A failed ping takes the same path as other store errors, so its details follow the same rules.
  if (auto ready = call.store->ping(); !ready) {
    return store_error_response(ready.error());
  }
  return json_response(200, boost::json::object{{"status", "ready"}});
}

http::Response handle_metrics(const RouteCall& call) {
  return http::Response{.status = 200,
                        .body = call.metrics->prometheus_text(),
                        .content_type = "text/plain; version=0.0.4; charset=utf-8"};
}

}  // namespace recipientd
