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
    RouteInfo{"merge", "POST", "/v1/merges"},
    RouteInfo{"snapshot", "GET", "/v1/recipients/{login}"},
    RouteInfo{"conflict_notes", "GET", "/v1/recipients/{login}/conflict-notes"},
    RouteInfo{"manual_overrides", "PUT", "/v1/recipients/{login}/manual-overrides"},
    RouteInfo{"put_link", "PUT", "/v1/links/{link_id}"},
    RouteInfo{"delete_link", "DELETE", "/v1/links/{link_id}"},
    RouteInfo{"put_item", "PUT", "/v1/items/{item_id}"},
    RouteInfo{"delete_item", "DELETE", "/v1/items/{item_id}"},
    RouteInfo{"healthz", "GET", "/healthz"},
    RouteInfo{"readyz", "GET", "/readyz"},
    RouteInfo{"metrics", "GET", "/metrics"},
};

/// The name of the responses no route answered (no route, a bad request line).
inline constexpr std::string_view kNoRouteName = "none";

}  // namespace recipientd
