#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace recipientd {

/// The server's counters, written by every thread, shown in the Prometheus
/// text format: responses by route and status, a latency histogram by route,
/// accepted merges and merges retried after a version conflict.
class Metrics {
 public:
  /// Counters for each of `routes` (the routes' labels) and for responses
  /// of no route, labelled "none".
  explicit Metrics(std::span<const std::string_view> routes);

  /// Counts one response of `route` (one of the labels given, or empty for a
  /// response of no route).
  void observe(std::string_view route, unsigned status, std::chrono::microseconds elapsed) noexcept;
  /// Counts one accepted merge that lost `conflicts_retried` races to other
  /// saves before it was saved.
  void merge_saved(std::uint64_t conflicts_retried) noexcept;

  /// Every counter in the Prometheus text exposition format.
  [[nodiscard]] std::string prometheus_text() const;

 private:
  static constexpr std::array<unsigned, 17> kStatuses{200, 204, 400, 404, 405, 408, 409, 412, 413,
                                                      428, 431, 500, 503, 0,   0,   0,   0};
  static constexpr std::size_t kStatusSlots = kStatuses.size();  // a 0 slot: other statuses
  // Upper bounds of the latency buckets, in microseconds; the last is +Inf.
  static constexpr std::array<std::int64_t, 14> kBuckets{
      50,     100,    250,    500,     1'000,   2'500,     5'000,
      10'000, 25'000, 50'000, 100'000, 250'000, 1'000'000, 0};

  // The counters of one route label.
  struct RouteCounters {
    std::string_view label;
    std::array<std::atomic<std::uint64_t>, kStatusSlots> requests{};
    std::array<std::atomic<std::uint64_t>, kBuckets.size()> buckets{};
    std::atomic<std::uint64_t> latency_sum_us{0};
  };

  [[nodiscard]] RouteCounters& counters_of(std::string_view route) noexcept;

  std::vector<RouteCounters> routes_;  // sized once; the last is "none"
  std::atomic<std::uint64_t> merges_{0};
  std::atomic<std::uint64_t> conflicts_retried_{0};
};

}  // namespace recipientd
