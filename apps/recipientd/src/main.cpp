// recipientd: the recipient store over HTTP/1.1 with JSON.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <span>
#include <string>
#include <thread>
#include <utility>

#include "api/dispatcher.hpp"
#include "api/route_table.hpp"
#include "app/open_store.hpp"
#include "cli/command_line.hpp"
#include "http/server.hpp"
#include "observe/log.hpp"
#include "observe/metrics.hpp"
#include "work/worker_pool.hpp"

namespace {

using namespace recipientd;

// Exit statuses.
constexpr int kServed = 0;
constexpr int kCannotStart = 1;
constexpr int kBadCommandLine = 2;

int serve(const Options& options) {
  const std::size_t threads = options.server.threads;
  const std::size_t pool_size = options.pool_size != 0 ? options.pool_size : threads;
  auto opened = open_store(StoreSettings{
      .name = options.store, .connections = pool_size, .lease_timeout = options.lease_timeout});
  if (!opened) {
    write_log_line("recipientd: " + opened.error());
    return kCannotStart;
  }
  // In memory a call takes microseconds: a few workers keep up with many
  // network threads, and more would spend their time handing work over. With
  // PostgreSQL, more workers than connections: a call beyond the pool waits
  // for a lease (with its deadline) rather than in the queue.
  const std::size_t workers = options.workers != 0 ? options.workers
                              : opened->in_memory  ? std::max<std::size_t>(1, threads / 4)
                                                   : 2 * pool_size;
  Metrics metrics(kRouteNames);
  WorkerPool pool(workers, options.lease_timeout);
  Dispatcher dispatcher(*opened->store, metrics, pool);
  auto server =
      http::HttpServer::listen(options.server, std::bind_front(&Dispatcher::handle, &dispatcher),
                               std::bind_front(&Dispatcher::observe, &dispatcher));
  if (!server) {
    write_log_line("recipientd: " + server.error());
    return kCannotStart;
  }
  write_log_line("recipientd: store: " + opened->description);
  write_log_line("recipientd: " + std::to_string(threads) + " threads, " + std::to_string(workers) +
                 " store workers");
  const std::string host = options.server.host.find(':') == std::string::npos
                               ? options.server.host
                               : "[" + options.server.host + "]";
  std::cout << "recipientd listening on http://" << host << ':' << (*server)->port() << '\n'
            << std::flush;
  (*server)->run();
  write_log_line("recipientd: stopped");
  return kServed;
}

}  // namespace

int main(int argc, char** argv) {
  const std::span<char*> all(argv, static_cast<std::size_t>(argc));
  const std::span<const char* const> arguments(all.data() + (argc > 0 ? 1 : 0),
                                               all.size() - (argc > 0 ? 1 : 0));
  auto line = parse_command_line(arguments, std::thread::hardware_concurrency());
  if (!line) {
    std::cerr << "recipientd: " << line.error() << '\n';
    return kBadCommandLine;
  }
  switch (line->action) {
    case Action::Help: std::cout << help_text(); return kServed;
    case Action::Version:
      std::cout << "recipientd " << RECIPIENTD_VERSION
                << "\nLicensed under the Apache License, Version 2.0 (Apache-2.0)\n";
      return kServed;
    case Action::Routes:
      for (const Route& route : kRoutes) {
        std::cout << route.method << ' ' << route.pattern << '\n';
      }
      return kServed;
    case Action::Serve: break;
  }
  try {
    return serve(line->options);
  } catch (const std::exception& error) {
    std::cerr << "recipientd: " << error.what() << '\n';
    return kCannotStart;
  }
}
