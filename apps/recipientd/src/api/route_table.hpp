#pragma once

#include <array>
#include <string_view>

namespace recipientd {

/// The routes the server has: a name (for metrics), a method and a path
/// pattern in which `{name}` stands for one percent-encoded path segment.
struct RouteInfo {
  std::string_view name;     ///< e.g. "merge"
  std::string_view method;   ///< e.g. "POST"
  std::string_view pattern;  ///< e.g. "/v1/recipients/{login}"
};

/// Which route a RouteInfo is, in the order of `kRoutes`.
enum class RouteId : unsigned char {
  Merge,
  Snapshot,
  ConflictNotes,
  ManualOverrides,
  PutLink,
  DeleteLink,
  PutItem,
  DeleteItem,
  Healthz,
  Readyz,
  Metrics,
};

/// Every route, one entry per method and pattern.
inline constexpr std::array kRoutes{
    RouteInfo{.name = "merge", .method = "POST", .pattern = "/v1/merges"},
    RouteInfo{.name = "snapshot", .method = "GET", .pattern = "/v1/recipients/{login}"},
    RouteInfo{.name = "conflict_notes",
              .method = "GET",
              .pattern = "/v1/recipients/{login}/conflict-notes"},
    RouteInfo{.name = "manual_overrides",
              .method = "PUT",
              .pattern = "/v1/recipients/{login}/manual-overrides"},
    RouteInfo{.name = "put_link", .method = "PUT", .pattern = "/v1/links/{link_id}"},
    RouteInfo{.name = "delete_link", .method = "DELETE", .pattern = "/v1/links/{link_id}"},
    RouteInfo{.name = "put_item", .method = "PUT", .pattern = "/v1/items/{item_id}"},
    RouteInfo{.name = "delete_item", .method = "DELETE", .pattern = "/v1/items/{item_id}"},
    RouteInfo{.name = "healthz", .method = "GET", .pattern = "/healthz"},
    RouteInfo{.name = "readyz", .method = "GET", .pattern = "/readyz"},
    RouteInfo{.name = "metrics", .method = "GET", .pattern = "/metrics"},
};

/// The name of the responses no route answered (no route, a bad request line).
inline constexpr std::string_view kNoRouteName = "none";

}  // namespace recipientd
