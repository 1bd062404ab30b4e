#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/server_counters.hpp"
#include "observe/store_metrics.hpp"

namespace recipientd {

/// The server's counters, written by every thread, shown in the Prometheus
/// text format: responses by route, method and status, a latency histogram
/// by route, accepted merges and merges retried after a version conflict,
/// the server's connections, requests in flight and refusals, build
/// information, the process's CPU time, resident memory and open files, the
/// store's operations and the PostgreSQL pool's use.
class Metrics {
 public:
  /// Counters for each of `routes` (the routes' labels) and for responses
  /// of no route, labelled "none"; `server` (may be null) is read for the
  /// connection gauges; `version` is the build's; `pool_connections` is the
  /// PostgreSQL pool's size (0: no pool, the store is in memory); `store`
  /// (may be null) is shown with the rest; `pool` (may be empty) is read for
  /// the pool's leased and waiting gauges.
  Metrics(std::span<const std::string_view> routes, const http::ServerCounters* server = nullptr,
          std::string_view version = "unknown", std::size_t pool_connections = 0,
          const StoreMetrics* store = nullptr, std::function<PoolGauges()> pool = {});

  /// Counts one response of `route` (one of the labels given, or empty for a
  /// response of no route) to `method`.
  void observe(std::string_view route, std::string_view method, unsigned status,
               std::chrono::microseconds elapsed) noexcept;
  /// Counts one accepted merge that lost `conflicts_retried` races to other
  /// saves before it was saved.
  void merge_saved(std::uint64_t conflicts_retried) noexcept;

  /// Every counter in the Prometheus text exposition format.
  [[nodiscard]] std::string prometheus_text() const;

 private:
  static constexpr std::array<unsigned, 17> kStatuses{200, 204, 400, 404, 405, 408, 409, 412, 413,
                                                      428, 431, 500, 503, 0,   0,   0,   0};
  static constexpr std::size_t kStatusSlots = kStatuses.size();  // a 0 slot: other statuses
  // The methods counted by name; the last slot counts the others.
  static constexpr std::array<std::string_view, 6> kMethods{"GET", "HEAD",   "POST",
                                                            "PUT", "DELETE", "other"};
  // Upper bounds of the latency buckets, in microseconds; the last is +Inf.
  // They reach past the longest a request may take (a read timeout of 10 s,
  // a store call's 5.5 s after twice its lease timeout).
  static constexpr std::array<std::int64_t, 19> kBuckets{
      50,        100,       250,        500,        1'000,   2'500,   5'000,
      10'000,    25'000,    50'000,     100'000,    250'000, 500'000, 1'000'000,
      2'500'000, 5'000'000, 10'000'000, 30'000'000, 0};

  // The counters of one route label.
  struct RouteCounters {
    std::string_view label;
    std::array<std::array<std::atomic<std::uint64_t>, kStatusSlots>, kMethods.size()> requests{};
    std::array<std::atomic<std::uint64_t>, kBuckets.size()> buckets{};
    std::atomic<std::uint64_t> latency_sum_us{0};
  };

  [[nodiscard]] RouteCounters& counters_of(std::string_view route) noexcept;

  std::vector<RouteCounters> routes_;  // sized once; the last is "none"
  std::atomic<std::uint64_t> merges_{0};
  std::atomic<std::uint64_t> conflicts_retried_{0};
  const http::ServerCounters* server_;
  std::string version_;
  std::size_t pool_connections_;
  const StoreMetrics* store_;
  std::function<PoolGauges()> pool_;
};

}  // namespace recipientd
