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
#include "http/open_files.hpp"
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
  // Every connection holds a file; so does a connection refused at the limit
  // until it is closed.
  if (auto files = http::ensure_open_files(options.server.max_connections + http::kReservedFiles);
      !files) {
    write_log_line("cannot start: " + files.error(), LogLevel::Error);
    return kCannotStart;
  }
  const std::size_t threads = options.server.threads;
  const std::size_t pool_size = options.pool_size != 0 ? options.pool_size : threads;
  auto opened = open_store(StoreSettings{
      .name = options.store, .connections = pool_size, .lease_timeout = options.lease_timeout});
  if (!opened) {
    write_log_line(opened.error(), LogLevel::Error);
    return kCannotStart;
  }
  // In memory a call takes microseconds: a few workers keep up with many
  // network threads, and more would spend their time handing work over. With
  // PostgreSQL, more workers than connections: a call beyond the pool waits
  // for a lease (with its deadline) rather than in the queue.
  const std::size_t workers = options.workers != 0 ? options.workers
                              : opened->in_memory  ? std::max<std::size_t>(1, threads / 4)
                                                   : 2 * pool_size;
  http::ServerCounters counters;
  Metrics metrics(kRouteNames, &counters, RECIPIENTD_VERSION, opened->in_memory ? 0 : pool_size);
  http::ServerOptions server_options = options.server;
  server_options.counters = &counters;
  WorkerPool pool(workers, options.lease_timeout);
  Dispatcher dispatcher(
      *opened->store, opened->in_memory ? StoreWaits::Never : StoreWaits::Sometimes, metrics, pool);
  auto server =
      http::HttpServer::listen(server_options, std::bind_front(&Dispatcher::handle, &dispatcher),
                               std::bind_front(&Dispatcher::observe, &dispatcher));
  if (!server) {
    write_log_line(server.error(), LogLevel::Error);
    return kCannotStart;
  }
  write_log_line("store: " + opened->description);
  write_log_line(std::to_string(threads) + " threads, " + std::to_string(workers) +
                 " store workers");
  const std::string host = options.server.host.find(':') == std::string::npos
                               ? options.server.host
                               : "[" + options.server.host + "]";
  const char* scheme = options.server.tls_certificate.empty() ? "http" : "https";
  std::cout << "recipientd listening on " << scheme << "://" << host << ':' << (*server)->port()
            << '\n'
            << std::flush;
  (*server)->run();
  write_log_line("stopped");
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
