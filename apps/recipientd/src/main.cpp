// recipientd: the recipient store over HTTP/1.1 with JSON.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "access/key_file.hpp"
#include "access/key_reloader.hpp"
#include "access/key_ring.hpp"
#include "access/listen_address.hpp"
#include "access/new_key.hpp"
#include "app/hangup_watcher.hpp"
#include "app/open_store.hpp"
#include "cli/command_line.hpp"
#include "feed/feed_bell.hpp"
#include "feed/feed_bell_store.hpp"
#include "feed/feed_waiters.hpp"
#include "http/open_files.hpp"
#include "http/server.hpp"
#include "observe/log.hpp"
#include "observe/metrics.hpp"
#include "observe/store_metrics.hpp"
#include "routing/dispatcher.hpp"
#include "routing/route_statuses.hpp"
#include "routing/route_table.hpp"
#include "work/worker_pool.hpp"

namespace {

using namespace recipientd;

// Exit statuses.
constexpr int kServed = 0;
constexpr int kCannotStart = 1;
constexpr int kBadCommandLine = 2;

// How often a process that holds waiting reads of the feed asks PostgreSQL
// whether another process has written.
constexpr std::chrono::milliseconds kFeedPollInterval{10};

// Who may call what: the keys read from `--keys`, or none (anonymous) where
// that is allowed. A message and exit status 2 otherwise.
struct Access {
  std::unique_ptr<KeyRing> keys;  // null: anonymous
  std::string start_note;         // for the start line
};

std::optional<Access> access_of(const Options& options) {
  if (options.keys_file.empty()) {
    if (is_loopback_address(options.server.host)) {
      return Access{.keys = nullptr, .start_note = " (anonymous without --keys, loopback only)"};
    }
    if (!options.allow_anonymous) {
      write_log_line("refusing to serve " + options.server.host +
                         " without keys: give --keys FILE (or --allow-anonymous to serve anyone)",
                     LogLevel::Error);
      return std::nullopt;
    }
    return Access{.keys = nullptr, .start_note = " (anonymous without --keys, --allow-anonymous)"};
  }
  auto read = read_keys(options.keys_file);
  if (!read) {
    write_log_line(read.error().message, LogLevel::Error);
    return std::nullopt;
  }
  const std::size_t count = read->size();
  write_log_line("keys: " + std::to_string(count) + " from " + options.keys_file +
                 " (read again on SIGHUP)");
  return Access{.keys = std::make_unique<KeyRing>(std::move(*read)),
                .start_note = " (keys required, " + std::to_string(count) + " keys)"};
}

int serve(const Options& options) {
  auto access = access_of(options);
  if (!access) {
    return kBadCommandLine;
  }
  // Every connection holds a file; so does a connection refused at the limit
  // until it is closed.
  if (auto files = http::ensure_open_files(options.server.max_connections + http::kReservedFiles);
      !files) {
    write_log_line("cannot start: " + files.error(), LogLevel::Error);
    return kCannotStart;
  }
  const std::size_t threads = options.server.threads;
  const std::size_t pool_size = options.pool_size != 0 ? options.pool_size : threads;
  auto opened = open_store(StoreSettings{.name = options.store,
                                         .connections = pool_size,
                                         .lease_timeout = options.lease_timeout,
                                         .history_limit = options.history_limit,
                                         .feed_retention = options.feed_retention,
                                         .read_from_standby = options.read_from_standby});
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
  StoreMetrics store_metrics(opened->in_memory ? "memory" : "postgres");
  FeedBell bell;
  // Every call is measured; a write that may have appended to the feed rings
  // the bell once it has returned, measured.
  TimedStore timed(*opened->store, store_metrics);
  FeedBellStore store(timed, bell);
  Metrics metrics(kRouteNames, &counters, RECIPIENTD_VERSION, opened->in_memory ? 0 : pool_size,
                  &store_metrics, opened->pool_gauges);
  http::ServerOptions server_options = options.server;
  server_options.counters = &counters;
  WorkerPool pool(workers, options.lease_timeout);
  // Reads of the feed that wait are woken by this process's writes; with
  // PostgreSQL, other processes write too, and a poller watches the feed.
  FeedWaiters feed_waiters(
      store, pool, bell,
      FeedWaiters::Options{
          .resume_on_workers = !opened->in_memory,
          .poll_interval = opened->in_memory ? std::chrono::milliseconds(0) : kFeedPollInterval});
  server_options.on_drain = [&feed_waiters] { feed_waiters.drain(); };
  Dispatcher dispatcher(
      store, opened->in_memory ? StoreWaits::Never : StoreWaits::Sometimes, metrics, pool,
      AccessPolicy{.keys = access->keys.get(), .metrics_auth = options.metrics_auth},
      &feed_waiters);
  // Snapshot GETs only load, so the reads are measured and ring no bell.
  std::optional<TimedStore> reads;
  if (opened->reads) {
    dispatcher.read_snapshots_from(reads.emplace(*opened->reads, store_metrics));
  }
  server_options.screen = std::bind_front(&Dispatcher::screen, &dispatcher);
  auto server =
      http::HttpServer::listen(server_options, std::bind_front(&Dispatcher::handle, &dispatcher),
                               std::bind_front(&Dispatcher::observe, &dispatcher));
  if (!server) {
    write_log_line(server.error(), LogLevel::Error);
    return kCannotStart;
  }
  // SIGHUP reads again what can change under a running server: the keys,
  // and the certificate with its key.
  std::vector<Reload> reloads;
  if (access->keys) {
    reloads.emplace_back(
        [&options, keys = access->keys.get()] { reload_keys(options.keys_file, *keys); });
  }
  if ((*server)->tls()) {
    reloads.emplace_back([&options, running = server->get()] {
      if (auto reloaded = running->reload_tls(); !reloaded) {
        write_log_line("TLS certificate not reloaded, the one in force stays: " + reloaded.error(),
                       LogLevel::Error);
        return;
      }
      write_log_line("TLS certificate reloaded from " + options.server.tls_certificate +
                     " and its key from " + options.server.tls_key);
    });
  }
  std::optional<HangupWatcher> hangups;
  if (!reloads.empty()) {
    hangups.emplace(std::move(reloads));
  }
  if ((*server)->tls()) {
    write_log_line("TLS: the certificate in " + options.server.tls_certificate +
                   " (read again on SIGHUP)");
  }
  write_log_line("store: " + opened->description);
  write_log_line(std::to_string(threads) + " threads, " + std::to_string(workers) +
                 " store workers");
  const std::string host = options.server.host.find(':') == std::string::npos
                               ? options.server.host
                               : "[" + options.server.host + "]";
  const char* scheme = options.server.tls_certificate.empty() ? "http" : "https";
  // Nothing after the port holds a ':': scripts take the port after the last one.
  std::cout << "recipientd listening on " << scheme << "://" << host << ':' << (*server)->port()
            << access->start_note << '\n'
            << std::flush;
  (*server)->run();
  write_log_line("stopped");
  return kServed;
}

// `--new-key`: the key once on standard output, then its line for the keys
// file; how to use them on standard error.
int print_new_key(const NewKeyRequest& request) {
  auto made = make_new_key(request.name, request.role);
  if (!made) {
    std::cerr << "recipientd: " << made.error() << '\n';
    return kBadCommandLine;
  }
  std::cout << made->key << '\n' << made->line << '\n' << std::flush;
  std::cerr << "recipientd: the first line is the key, shown only this once: give it to its "
               "user, who sends it as 'Authorization: Bearer KEY'. The second line goes in "
               "the keys file (it holds the key's SHA-256, not the key).\n";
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
        std::cout << route.method << ' ' << route.pattern << ' ' << access_name(route.access);
        char separator = ' ';
        for (const int status : route_statuses(route)) {
          std::cout << separator << status;
          separator = ',';
        }
        std::cout << '\n';
      }
      return kServed;
    case Action::NewKey: return print_new_key(line->new_key);
    case Action::Serve: break;
  }
  try {
    return serve(line->options);
  } catch (const std::exception& error) {
    std::cerr << "recipientd: " << error.what() << '\n';
    return kCannotStart;
  }
}
