#include "observe/metrics.hpp"

#include <cstdio>

namespace recipientd {

namespace {

// The label of the responses no route answered (no route, a bad request line).
constexpr std::string_view kNoRoute = "none";

// Microseconds as seconds, e.g. 2500 as "0.0025".
std::string seconds(std::uint64_t micros) {
  std::array<char, 32> text{};
  const int length =
      std::snprintf(text.data(), text.size(), "%.6g", static_cast<double>(micros) / 1e6);
  return {text.data(), static_cast<std::size_t>(length)};
}

}  // namespace

Metrics::Metrics(std::span<const std::string_view> routes) : routes_(routes.size() + 1) {
  for (std::size_t slot = 0; slot < routes.size(); ++slot) {
    routes_[slot].label = routes[slot];
  }
  routes_.back().label = kNoRoute;
}

Metrics::RouteCounters& Metrics::counters_of(std::string_view route) noexcept {
  for (std::size_t slot = 0; slot + 1 < routes_.size(); ++slot) {
    if (routes_[slot].label == route) {
      return routes_[slot];
    }
  }
  return routes_.back();
}

void Metrics::observe(std::string_view route, unsigned status,
                      std::chrono::microseconds elapsed) noexcept {
  RouteCounters& counters = counters_of(route);
  std::size_t status_slot = 0;
  while (status_slot + 1 < kStatusSlots && kStatuses.at(status_slot) != 0 &&
         kStatuses.at(status_slot) != status) {
    ++status_slot;
  }
  if (kStatuses.at(status_slot) != status) {
    status_slot = kStatusSlots - 1;
  }
  counters.requests.at(status_slot).fetch_add(1, std::memory_order_relaxed);
  const std::int64_t micros = elapsed.count();
  std::size_t bucket = 0;
  while (bucket + 1 < kBuckets.size() && micros > kBuckets.at(bucket)) {
    ++bucket;
  }
  counters.buckets.at(bucket).fetch_add(1, std::memory_order_relaxed);
  counters.latency_sum_us.fetch_add(static_cast<std::uint64_t>(micros < 0 ? 0 : micros),
                                    std::memory_order_relaxed);
}

void Metrics::merge_saved(std::uint64_t conflicts_retried) noexcept {
  merges_.fetch_add(1, std::memory_order_relaxed);
  conflicts_retried_.fetch_add(conflicts_retried, std::memory_order_relaxed);
}

std::string Metrics::prometheus_text() const {
  const std::vector<RouteCounters>& all = routes_;
  std::string out;
  out += "# HELP recipientd_requests_total Responses by route and status.\n";
  out += "# TYPE recipientd_requests_total counter\n";
  for (const RouteCounters& route : all) {
    for (std::size_t status = 0; status < kStatusSlots; ++status) {
      const std::uint64_t count = route.requests.at(status).load(std::memory_order_relaxed);
      if (count == 0) {
        continue;
      }
      const unsigned code = kStatuses.at(status);
      out += "recipientd_requests_total{route=\"" + std::string(route.label) + "\",status=\"" +
             (code == 0 ? std::string("other") : std::to_string(code)) + "\"} " +
             std::to_string(count) + "\n";
    }
  }
  out +=
      "# HELP recipientd_request_duration_seconds Time from a complete request header to its "
      "response ready to send, by route.\n";
  out += "# TYPE recipientd_request_duration_seconds histogram\n";
  for (const RouteCounters& route : all) {
    std::uint64_t cumulative = 0;
    for (const auto& bucket : route.buckets) {
      cumulative += bucket.load(std::memory_order_relaxed);
    }
    if (cumulative == 0) {
      continue;
    }
    const std::string label(route.label);
    cumulative = 0;
    for (std::size_t bucket = 0; bucket < kBuckets.size(); ++bucket) {
      cumulative += route.buckets.at(bucket).load(std::memory_order_relaxed);
      const std::int64_t bound = kBuckets.at(bucket);
      out += "recipientd_request_duration_seconds_bucket{route=\"" + label + "\",le=\"" +
             (bound == 0 ? std::string("+Inf") : seconds(static_cast<std::uint64_t>(bound))) +
             "\"} " + std::to_string(cumulative) + "\n";
    }
    out += "recipientd_request_duration_seconds_sum{route=\"" + label + "\"} " +
           seconds(route.latency_sum_us.load(std::memory_order_relaxed)) + "\n";
    out += "recipientd_request_duration_seconds_count{route=\"" + label + "\"} " +
           std::to_string(cumulative) + "\n";
  }
  out += "# HELP recipientd_merges_total Merges saved.\n";
  out += "# TYPE recipientd_merges_total counter\n";
  out +=
      "recipientd_merges_total " + std::to_string(merges_.load(std::memory_order_relaxed)) + "\n";
  out +=
      "# HELP recipientd_merge_conflicts_retried_total Merges done again because another "
      "save of the recipient came first.\n";
  out += "# TYPE recipientd_merge_conflicts_retried_total counter\n";
  out += "recipientd_merge_conflicts_retried_total " +
         std::to_string(conflicts_retried_.load(std::memory_order_relaxed)) + "\n";
  return out;
}

}  // namespace recipientd
