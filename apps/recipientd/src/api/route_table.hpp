#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "api/link_routes.hpp"
#include "api/recipient_routes.hpp"
#include "api/route_call.hpp"
#include "api/service_routes.hpp"

namespace recipientd {

/// Where a route's handler runs.
enum class Runs : unsigned char {
  OnNetworkThread,  ///< right away, on the thread of the connection: touches no store
  OnWorker,         ///< on a store worker: it calls the store and may wait
};

/// One route: everything the dispatcher, `--routes`, the metrics and the
/// OpenAPI check know about it.
struct Route {
  std::string_view name;       ///< its label in the metrics, e.g. "merge"
  std::string_view method;     ///< e.g. "POST"
  std::string_view pattern;    ///< e.g. "/v1/recipients/{login}"; `{...}`: one path segment
  std::string_view parameter;  ///< the name in the pattern's braces; empty: none
  Runs runs;                   ///< where `handler` runs
  RouteHandler handler;        ///< what answers it
};

/// Every route, one entry per method and pattern.
inline constexpr std::array kRoutes{
    Route{"merge", "POST", "/v1/merges", "", Runs::OnWorker, &handle_merge},
    Route{"snapshot", "GET", "/v1/recipients/{login}", "login", Runs::OnWorker, &handle_snapshot},
    Route{"conflict_notes", "GET", "/v1/recipients/{login}/conflict-notes", "login", Runs::OnWorker,
          &handle_conflict_notes},
    Route{"manual_overrides", "PUT", "/v1/recipients/{login}/manual-overrides", "login",
          Runs::OnWorker, &handle_manual_overrides},
    Route{"put_link", "PUT", "/v1/links/{link_id}", "link_id", Runs::OnWorker, &handle_put_link},
    Route{"delete_link", "DELETE", "/v1/links/{link_id}", "link_id", Runs::OnWorker,
          &handle_delete_link},
    Route{"put_item", "PUT", "/v1/items/{item_id}", "item_id", Runs::OnWorker, &handle_put_item},
    Route{"delete_item", "DELETE", "/v1/items/{item_id}", "item_id", Runs::OnWorker,
          &handle_delete_item},
    Route{"healthz", "GET", "/healthz", "", Runs::OnNetworkThread, &handle_healthz},
    Route{"readyz", "GET", "/readyz", "", Runs::OnWorker, &handle_readyz},
    Route{"metrics", "GET", "/metrics", "", Runs::OnNetworkThread, &handle_metrics},
};

namespace detail {

// Whether `parameter` is the one `{name}` of `pattern` (or there is none).
consteval bool names_its_parameter(std::string_view pattern, std::string_view parameter) {
  const std::size_t open = pattern.find('{');
  if (open == std::string_view::npos) {
    return parameter.empty();
  }
  const std::size_t close = pattern.find('}', open);
  return close != std::string_view::npos && pattern.find('{', close) == std::string_view::npos &&
         pattern.substr(open + 1, close - open - 1) == parameter;
}

consteval bool every_route_names_its_parameter() {
  for (const Route& route : kRoutes) {
    if (!names_its_parameter(route.pattern, route.parameter)) {
      return false;
    }
  }
  return true;
}

}  // namespace detail

static_assert(detail::every_route_names_its_parameter(),
              "a route's parameter must be the one {name} of its pattern");

/// The metrics labels of the routes, in the table's order.
inline constexpr std::array kRouteNames = [] {
  std::array<std::string_view, kRoutes.size()> names{};
  for (std::size_t index = 0; index < kRoutes.size(); ++index) {
    names.at(index) = kRoutes.at(index).name;
  }
  return names;
}();

}  // namespace recipientd
