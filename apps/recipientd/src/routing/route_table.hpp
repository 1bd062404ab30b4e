#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "access/role.hpp"
#include "handlers/change_routes.hpp"
#include "handlers/console_routes.hpp"
#include "handlers/history_routes.hpp"
#include "handlers/link_routes.hpp"
#include "handlers/recipient_routes.hpp"
#include "handlers/service_routes.hpp"
#include "handlers/store_answers.hpp"
#include "routing/route_call.hpp"

namespace recipientd {

/// Where a route's handler runs.
enum class Runs : unsigned char {
  OnNetworkThread,  ///< right away, on the thread of the connection: touches no store
  /// Calls the store without retrying or pausing: on the network thread when
  /// the store never waits (see `runs_inline`), on a store worker otherwise.
  OnWorkerUnlessStoreNeverWaits,
  OnWorker,  ///< on a store worker always: it may retry and pause between tries
};

/// Whether the store's calls ever wait (for I/O, a connection, a lock held
/// across I/O).
enum class StoreWaits : unsigned char {
  Never,     ///< in memory: a call takes microseconds and never blocks on I/O
  Sometimes  ///< PostgreSQL: a call may wait for the database or a pooled connection
};

/// Whether a route of kind `runs` runs on the network thread with a store
/// that waits as `waits` says: the one place that decides it.
[[nodiscard]] constexpr bool runs_inline(Runs runs, StoreWaits waits) noexcept {
  return runs == Runs::OnNetworkThread ||
         (runs == Runs::OnWorkerUnlessStoreNeverWaits && waits == StoreWaits::Never);
}

/// One route: everything the dispatcher, `--routes`, the metrics and the
/// OpenAPI check know about it.
struct Route {
  std::string_view name;     ///< its label in the metrics, e.g. "merge"
  std::string_view method;   ///< e.g. "POST"
  std::string_view pattern;  ///< e.g. "/v1/recipients/{login}"; `{...}`: one path segment
  /// The name in the pattern's first braces, the key a handler gets
  /// percent-decoded; empty: none. A later `{...}` segment (a version
  /// number) is the handler's to read from the target.
  std::string_view parameter;
  Runs runs;  ///< where `handler` runs
  /// Who may call it; every route must name it (`Access::Unset` is refused).
  Access access;
  /// What answers it; null for a route that `deferred` answers.
  RouteHandler handler;
  /// The statuses `handler` itself answers, space-separated; the statuses of
  /// the access check and of the server (`kServerStatuses`) come on top (see
  /// `route_statuses`).
  std::string_view statuses;
  /// The codes of the store errors `handler` (or `deferred`) may answer, each
  /// with the status of its row in the table of store answers
  /// (handlers/store_answers.hpp), which `statuses` must hold.
  StoreCodes store_errors{};
  /// What answers it when its answer may come later (set instead of
  /// `handler`).
  DeferredHandler deferred = nullptr;
};

/// The statuses the server may answer on any route before or instead of its
/// handler: a malformed request (400), another method of a known path (405),
/// a request too slow (408), a body or headers over their limits (413, 431),
/// too many connections or a drain (503).
inline constexpr std::string_view kServerStatuses = "400 405 408 413 431 503";

/// Every route, one entry per method and pattern.
inline constexpr std::array kRoutes{
    Route{.name = "merge",
          .method = "POST",
          .pattern = "/v1/merges",
          .parameter = "",
          .runs = Runs::OnWorker,
          .access = Access::NeedsWriter,
          .handler = &handle_merge,
          .statuses = "200 400 409 412 503",
          .store_errors = {StoreCode::VersionConflict, StoreCode::Conflict, StoreCode::Unavailable,
                           StoreCode::OutcomeUnknown}},
    Route{.name = "snapshot",
          .method = "GET",
          .pattern = "/v1/recipients/{login}",
          .parameter = "login",
          .runs = Runs::OnWorkerUnlessStoreNeverWaits,
          .access = Access::NeedsReader,
          .handler = &handle_snapshot,
          .statuses = "200 400 404 503",
          .store_errors = {StoreCode::NotFound, StoreCode::Unavailable}},
    Route{.name = "conflict_notes",
          .method = "GET",
          .pattern = "/v1/recipients/{login}/conflict-notes",
          .parameter = "login",
          .runs = Runs::OnWorkerUnlessStoreNeverWaits,
          .access = Access::NeedsReader,
          .handler = &handle_conflict_notes,
          .statuses = "200 400 503",
          .store_errors = {StoreCode::Unavailable}},
    Route{.name = "manual_overrides",
          .method = "PUT",
          .pattern = "/v1/recipients/{login}/manual-overrides",
          .parameter = "login",
          .runs = Runs::OnWorkerUnlessStoreNeverWaits,
          .access = Access::NeedsWriter,
          .handler = &handle_manual_overrides,
          .statuses = "200 400 404 409 412 428 503",
          .store_errors = {StoreCode::NotFound, StoreCode::VersionConflict, StoreCode::Conflict,
                           StoreCode::Unavailable, StoreCode::OutcomeUnknown}},
    Route{.name = "provenance",
          .method = "GET",
          .pattern = "/v1/recipients/{login}/provenance",
          .parameter = "login",
          .runs = Runs::OnWorker,
          .access = Access::NeedsReader,
          .handler = &handle_provenance,
          .statuses = "200 400 404 503",
          .store_errors = {StoreCode::NotFound, StoreCode::Unavailable}},
    Route{
        .name = "versions",
        .method = "GET",
        .pattern = "/v1/recipients/{login}/versions",
        .parameter = "login",
        .runs = Runs::OnWorker,
        .access = Access::NeedsReader,
        .handler = &handle_versions,
        .statuses = "200 400 404 503",
        .store_errors = {StoreCode::NotFound, StoreCode::InvalidArgument, StoreCode::Unavailable}},
    Route{.name = "version",
          .method = "GET",
          .pattern = "/v1/recipients/{login}/versions/{version}",
          .parameter = "login",
          .runs = Runs::OnWorker,
          .access = Access::NeedsReader,
          .handler = &handle_version,
          .statuses = "200 400 404 503",
          .store_errors = {StoreCode::NotFound, StoreCode::Unavailable}},
    Route{.name = "revert",
          .method = "POST",
          .pattern = "/v1/recipients/{login}/revert",
          .parameter = "login",
          .runs = Runs::OnWorker,
          .access = Access::NeedsWriter,
          .handler = &handle_revert,
          .statuses = "200 400 404 409 412 428 503",
          .store_errors = {StoreCode::NotFound, StoreCode::VersionConflict, StoreCode::Conflict,
                           StoreCode::Unavailable, StoreCode::OutcomeUnknown}},
    Route{.name = "erase",
          .method = "DELETE",
          .pattern = "/v1/recipients/{login}",
          .parameter = "login",
          .runs = Runs::OnWorker,
          .access = Access::NeedsAdmin,
          .handler = &handle_erase,
          .statuses = "204 400 404 412 428 503",
          .store_errors = {StoreCode::NotFound, StoreCode::VersionConflict, StoreCode::Unavailable,
                           StoreCode::OutcomeUnknown}},
    Route{.name = "put_link",
          .method = "PUT",
          .pattern = "/v1/links/{link_id}",
          .parameter = "link_id",
          .runs = Runs::OnWorkerUnlessStoreNeverWaits,
          .access = Access::NeedsWriter,
          .handler = &handle_put_link,
          .statuses = "200 400 503",
          .store_errors = {StoreCode::Unavailable, StoreCode::OutcomeUnknown}},
    Route{.name = "delete_link",
          .method = "DELETE",
          .pattern = "/v1/links/{link_id}",
          .parameter = "link_id",
          .runs = Runs::OnWorkerUnlessStoreNeverWaits,
          .access = Access::NeedsWriter,
          .handler = &handle_delete_link,
          .statuses = "204 404 503",
          .store_errors = {StoreCode::Unavailable, StoreCode::OutcomeUnknown}},
    Route{.name = "put_item",
          .method = "PUT",
          .pattern = "/v1/items/{item_id}",
          .parameter = "item_id",
          .runs = Runs::OnWorkerUnlessStoreNeverWaits,
          .access = Access::NeedsWriter,
          .handler = &handle_put_item,
          .statuses = "200 400 503",
          .store_errors = {StoreCode::Unavailable, StoreCode::OutcomeUnknown}},
    Route{.name = "delete_item",
          .method = "DELETE",
          .pattern = "/v1/items/{item_id}",
          .parameter = "item_id",
          .runs = Runs::OnWorkerUnlessStoreNeverWaits,
          .access = Access::NeedsWriter,
          .handler = &handle_delete_item,
          .statuses = "204 404 503",
          .store_errors = {StoreCode::Unavailable, StoreCode::OutcomeUnknown}},
    Route{.name = "changes",
          .method = "GET",
          .pattern = "/v1/changes",
          .parameter = "",
          .runs = Runs::OnWorkerUnlessStoreNeverWaits,
          .access = Access::NeedsReader,
          .handler = nullptr,
          .statuses = "200 400 410 503",
          .store_errors = {StoreCode::PositionExpired, StoreCode::PositionAhead,
                           StoreCode::Unavailable},
          .deferred = &handle_changes},
    Route{.name = "whoami",
          .method = "GET",
          .pattern = "/v1/whoami",
          .parameter = "",
          .runs = Runs::OnNetworkThread,
          .access = Access::NeedsReader,
          .handler = &handle_whoami,
          .statuses = "200"},
    Route{.name = "healthz",
          .method = "GET",
          .pattern = "/healthz",
          .parameter = "",
          .runs = Runs::OnNetworkThread,
          .access = Access::Open,
          .handler = &handle_healthz,
          .statuses = "200"},
    Route{.name = "readyz",
          .method = "GET",
          .pattern = "/readyz",
          .parameter = "",
          .runs = Runs::OnWorkerUnlessStoreNeverWaits,
          .access = Access::Open,
          .handler = &handle_readyz,
          .statuses = "200 503",
          .store_errors = {StoreCode::Unavailable}},
    Route{.name = "metrics",
          .method = "GET",
          .pattern = "/metrics",
          .parameter = "",
          .runs = Runs::OnNetworkThread,
          .access = Access::OpenOrAdmin,
          .handler = &handle_metrics,
          .statuses = "200"},
    Route{.name = "console_page",
          .method = "GET",
          .pattern = "/",
          .parameter = "",
          .runs = Runs::OnNetworkThread,
          .access = Access::Open,
          .handler = &handle_console_page,
          .statuses = "200 304 404"},
    Route{.name = "console_asset",
          .method = "GET",
          .pattern = "/console/{asset}",
          .parameter = "asset",
          .runs = Runs::OnNetworkThread,
          .access = Access::Open,
          .handler = &handle_console_asset,
          .statuses = "200 304 404"},
};

namespace detail {

// Whether `parameter` is the first `{name}` of `pattern` (or there is none).
consteval bool names_its_parameter(std::string_view pattern, std::string_view parameter) {
  const std::size_t open = pattern.find('{');
  if (open == std::string_view::npos) {
    return parameter.empty();
  }
  const std::size_t close = pattern.find('}', open);
  return close != std::string_view::npos && pattern.substr(open + 1, close - open - 1) == parameter;
}

consteval bool every_route_names_its_parameter() {
  for (const Route& route : kRoutes) {
    if (!names_its_parameter(route.pattern, route.parameter)) {
      return false;
    }
  }
  return true;
}

consteval bool every_route_names_its_access() {
  for (const Route& route : kRoutes) {
    if (route.access == Access::Unset) {
      return false;
    }
  }
  return true;
}

consteval bool every_route_has_one_handler() {
  for (const Route& route : kRoutes) {
    if ((route.handler == nullptr) == (route.deferred == nullptr)) {
      return false;
    }
  }
  return true;
}

}  // namespace detail

static_assert(detail::every_route_has_one_handler(),
              "every route is answered by exactly one of .handler and .deferred");
static_assert(detail::every_route_names_its_parameter(),
              "a route's parameter must be the first {name} of its pattern");
static_assert(detail::every_route_names_its_access(),
              "every route must say who may call it: .access = Access::...");

/// The metrics labels of the routes, in the table's order.
inline constexpr std::array kRouteNames = [] {
  std::array<std::string_view, kRoutes.size()> names{};
  for (std::size_t index = 0; index < kRoutes.size(); ++index) {
    names.at(index) = kRoutes.at(index).name;
  }
  return names;
}();

}  // namespace recipientd
