#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/route_table.hpp"

namespace recipientd {

/// The server's counters, written by every thread, shown in the Prometheus
/// text format: requests by route and status, a latency histogram by route,
/// accepted merges and merges retried after a version conflict.
class Metrics {
 public:
  /// Counts one response of `route` (a name of `kRoutes` or `kNoRouteName`).
  void observe(std::string_view route, unsigned status, std::chrono::microseconds elapsed) noexcept;
  /// Counts one accepted merge.
  void merge_accepted() noexcept { merges_.fetch_add(1, std::memory_order_relaxed); }
  /// Counts one merge done again because another save came first.
  void conflict_retried() noexcept { conflicts_retried_.fetch_add(1, std::memory_order_relaxed); }

  /// Every counter in the Prometheus text exposition format.
  [[nodiscard]] std::string prometheus_text() const;

 private:
  static constexpr std::size_t kRouteSlots = kRoutes.size() + 1;  // the last: no route
  static constexpr std::array<unsigned, 17> kStatuses{200, 204, 400, 404, 405, 408, 409, 412, 413,
                                                      428, 431, 500, 503, 0,   0,   0,   0};
  static constexpr std::size_t kStatusSlots = kStatuses.size();  // a 0 slot: other statuses
  // Upper bounds of the latency buckets, in microseconds; the last is +Inf.
  static constexpr std::array<std::int64_t, 14> kBuckets{
      50,     100,    250,    500,     1'000,   2'500,     5'000,
      10'000, 25'000, 50'000, 100'000, 250'000, 1'000'000, 0};

  std::array<std::array<std::atomic<std::uint64_t>, kStatusSlots>, kRouteSlots> requests_{};
  std::array<std::array<std::atomic<std::uint64_t>, kBuckets.size()>, kRouteSlots> buckets_{};
  std::array<std::atomic<std::uint64_t>, kRouteSlots> latency_sum_us_{};
  std::atomic<std::uint64_t> merges_{0};
  std::atomic<std::uint64_t> conflicts_retried_{0};
};

}  // namespace recipientd
