#pragma once

#include <optional>

#include <service/store/recipient_store.hpp>

#include "access/authorization.hpp"
#include "http/message.hpp"
#include "http/server.hpp"
#include "observe/metrics.hpp"
#include "routing/route_table.hpp"
#include "work/worker_pool.hpp"

namespace recipientd {

/// Finds the route of each request in `kRoutes` and runs its handler: right
/// away on the network thread where `runs_inline` says so (the routes that
/// touch no store; with a store that never waits, also those that call it
/// once without retrying; and every answer about a path or method that no
/// route takes), on `workers` for the others. A store route that no worker starts within the pool's
/// queue timeout gets 503 with Retry-After, and nothing is done. Every
/// response is counted and logged.
///
/// Before anything else of a route is looked at (its path parameter, its
/// body), the request's key is checked on the network thread against the
/// route's `access` under `policy` (see `identify` and `permit`); the key's name goes to
/// the handler as `RouteCall::actor` and on the response as `actor`.
class Dispatcher {
 public:
  /// `waits` tells whether `store`'s calls ever wait (see `StoreWaits`);
  /// `policy` who may call what.
  /// `feed` is where reads of the change feed wait (null: they never do).
  Dispatcher(service::RecipientStore& store, StoreWaits waits, Metrics& metrics,
             WorkerPool& workers, AccessPolicy policy, FeedWaiters* feed = nullptr) noexcept
      : store_(&store),
        waits_(waits),
        metrics_(&metrics),
        workers_(&workers),
        policy_(policy),
        feed_(feed) {}

  /// Snapshot GETs read `reads` first (see `RouteCall::reads`); called
  /// before serving, `reads` outlives the dispatcher.
  void read_snapshots_from(service::RecipientStore& reads) noexcept { reads_ = &reads; }

  /// An `http::Handler`: answers `request` through `respond`. Memory running
  /// out ends the process.
  void handle(const http::Request& request, http::Respond respond) noexcept;

  /// An `http::Screen`: the refusal of `head`'s key by the route it names,
  /// before its body is read or its length judged; none when the key passes,
  /// or no route takes the request.
  [[nodiscard]] std::optional<http::Response> screen(const http::Request& head) const;

  /// An `http::Observer`: counts the response in the metrics under its route
  /// and writes its request log line.
  void observe(const http::Exchange& exchange) noexcept;

 private:
  service::RecipientStore* store_;
  service::RecipientStore* reads_ = nullptr;
  StoreWaits waits_;
  Metrics* metrics_;
  WorkerPool* workers_;
  AccessPolicy policy_;
  FeedWaiters* feed_;
};

}  // namespace recipientd
