#pragma once

#include <service/service.hpp>

#include "http/message.hpp"
#include "http/server.hpp"
#include "observe/metrics.hpp"
#include "work/worker_pool.hpp"

namespace recipientd {

/// Finds the route of each request in `kRoutes` and runs its handler: right
/// away on the network thread for the routes that touch no store (and for
/// every answer about a path or method that no route takes), on `workers`
/// for the others. A store route that no worker starts within the pool's
/// queue timeout gets 503 with Retry-After, and nothing is done. Every
/// response is counted and logged.
class Dispatcher {
 public:
  Dispatcher(service::RecipientStore& store, Metrics& metrics, WorkerPool& workers) noexcept
      : store_(&store), metrics_(&metrics), workers_(&workers) {}

  /// An `http::Handler`: answers `request` through `respond`. Memory running
  /// out ends the process.
  void handle(const http::Request& request, http::Respond respond) noexcept;

  /// An `http::Observer`: counts the response in the metrics under its route
  /// and writes its request log line.
  void observe(const http::Exchange& exchange) noexcept;

 private:
  service::RecipientStore* store_;
  Metrics* metrics_;
  WorkerPool* workers_;
};

}  // namespace recipientd
