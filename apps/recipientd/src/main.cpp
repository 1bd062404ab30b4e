// recipientd: the recipient store over HTTP/1.1 with JSON.
#include <cstdio>
#include <iostream>
#include <span>
#include <string>
#include <thread>

#include "api/route_table.hpp"
#include "api/routes.hpp"
#include "cli/command_line.hpp"
#include "http/server.hpp"
#include "observe/log.hpp"
#include "observe/metrics.hpp"
#include "store/open_store.hpp"

namespace {

using namespace recipientd;

// Exit statuses.
constexpr int kServed = 0;
constexpr int kCannotStart = 1;
constexpr int kBadCommandLine = 2;

int serve(const Options& options) {
  const bool memory = is_memory_store(options.store);
  const std::size_t pool_size = options.pool_size != 0 ? options.pool_size : options.server.threads;
  auto store = open_store(options.store, pool_size);
  if (!store) {
    write_log_line("recipientd: " + store.error());
    return kCannotStart;
  }
  Metrics metrics;
  Routes routes(**store, metrics);
  auto server = http::HttpServer::listen(
      options.server, [&routes](const http::Request& request) { return routes.handle(request); },
      [&metrics](const http::Exchange& exchange) {
        metrics.observe(exchange.route, exchange.status, exchange.elapsed);
        write_log_line(
            request_log_line(exchange.method, exchange.target, exchange.status, exchange.elapsed));
      });
  if (!server) {
    write_log_line("recipientd: " + server.error());
    return kCannotStart;
  }
  write_log_line(memory ? "recipientd: store: memory; records live only as long as this process"
                        : "recipientd: store: PostgreSQL, " + std::to_string(pool_size) +
                              " connections");
  write_log_line("recipientd: " + std::to_string(options.server.threads) + " threads");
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
      for (const RouteInfo& route : kRoutes) {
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
