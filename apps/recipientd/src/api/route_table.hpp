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
    Route{.name = "merge",
          .method = "POST",
          .pattern = "/v1/merges",
          .parameter = "",
          .runs = Runs::OnWorker,
          .handler = &handle_merge},
    Route{.name = "snapshot",
          .method = "GET",
          .pattern = "/v1/recipients/{login}",
          .parameter = "login",
          .runs = Runs::OnWorker,
          .handler = &handle_snapshot},
    Route{.name = "conflict_notes",
          .method = "GET",
          .pattern = "/v1/recipients/{login}/conflict-notes",
          .parameter = "login",
          .runs = Runs::OnWorker,
          .handler = &handle_conflict_notes},
    Route{.name = "manual_overrides",
          .method = "PUT",
          .pattern = "/v1/recipients/{login}/manual-overrides",
          .parameter = "login",
          .runs = Runs::OnWorker,
          .handler = &handle_manual_overrides},
    Route{.name = "put_link",
          .method = "PUT",
          .pattern = "/v1/links/{link_id}",
          .parameter = "link_id",
          .runs = Runs::OnWorker,
          .handler = &handle_put_link},
    Route{.name = "delete_link",
          .method = "DELETE",
          .pattern = "/v1/links/{link_id}",
          .parameter = "link_id",
          .runs = Runs::OnWorker,
          .handler = &handle_delete_link},
    Route{.name = "put_item",
          .method = "PUT",
          .pattern = "/v1/items/{item_id}",
          .parameter = "item_id",
          .runs = Runs::OnWorker,
          .handler = &handle_put_item},
    Route{.name = "delete_item",
          .method = "DELETE",
          .pattern = "/v1/items/{item_id}",
          .parameter = "item_id",
          .runs = Runs::OnWorker,
          .handler = &handle_delete_item},
    Route{.name = "healthz",
          .method = "GET",
          .pattern = "/healthz",
          .parameter = "",
          .runs = Runs::OnNetworkThread,
          .handler = &handle_healthz},
    Route{.name = "readyz",
          .method = "GET",
          .pattern = "/readyz",
          .parameter = "",
          .runs = Runs::OnWorker,
          .handler = &handle_readyz},
    Route{.name = "metrics",
          .method = "GET",
          .pattern = "/metrics",
          .parameter = "",
          .runs = Runs::OnNetworkThread,
          .handler = &handle_metrics},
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
