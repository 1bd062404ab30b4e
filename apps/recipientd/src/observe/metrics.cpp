#include "observe/metrics.hpp"

#include <cstdio>

namespace recipientd {

namespace {

std::size_t route_slot(std::string_view route) noexcept {
  for (std::size_t slot = 0; slot < kRoutes.size(); ++slot) {
    if (kRoutes.at(slot).name == route) {
      return slot;
    }
  }
  return kRoutes.size();
}

std::string slot_name(std::size_t slot) {
  return std::string(slot < kRoutes.size() ? kRoutes.at(slot).name : kNoRouteName);
}

// Microseconds as seconds, e.g. 2500 as "0.0025".
std::string seconds(std::uint64_t micros) {
  std::array<char, 32> text{};
  const int length =
      std::snprintf(text.data(), text.size(), "%.6g", static_cast<double>(micros) / 1e6);
  return {text.data(), static_cast<std::size_t>(length)};
}

}  // namespace

void Metrics::observe(std::string_view route, unsigned status,
                      std::chrono::microseconds elapsed) noexcept {
  const std::size_t slot = route_slot(route);
  std::size_t status_slot = 0;
  while (status_slot + 1 < kStatusSlots && kStatuses.at(status_slot) != 0 &&
         kStatuses.at(status_slot) != status) {
    ++status_slot;
  }
  if (kStatuses.at(status_slot) != status) {
    status_slot = kStatusSlots - 1;
  }
  requests_.at(slot).at(status_slot).fetch_add(1, std::memory_order_relaxed);
  const std::int64_t micros = elapsed.count();
  std::size_t bucket = 0;
  while (bucket + 1 < kBuckets.size() && micros > kBuckets.at(bucket)) {
    ++bucket;
  }
  buckets_.at(slot).at(bucket).fetch_add(1, std::memory_order_relaxed);
  latency_sum_us_.at(slot).fetch_add(static_cast<std::uint64_t>(micros < 0 ? 0 : micros),
                                     std::memory_order_relaxed);
}

std::string Metrics::prometheus_text() const {
  std::string out;
  out += "# HELP recipientd_requests_total Responses by route and status.\n";
  out += "# TYPE recipientd_requests_total counter\n";
  for (std::size_t slot = 0; slot < kRouteSlots; ++slot) {
    for (std::size_t status = 0; status < kStatusSlots; ++status) {
      const std::uint64_t count = requests_.at(slot).at(status).load(std::memory_order_relaxed);
      if (count == 0) {
        continue;
      }
      const unsigned code = kStatuses.at(status);
      out += "recipientd_requests_total{route=\"" + slot_name(slot) + "\",status=\"" +
             (code == 0 ? std::string("other") : std::to_string(code)) + "\"} " +
             std::to_string(count) + "\n";
    }
  }
  out +=
      "# HELP recipientd_request_duration_seconds Time from a complete request header to the "
      "response sent, by route.\n";
  out += "# TYPE recipientd_request_duration_seconds histogram\n";
  for (std::size_t slot = 0; slot < kRouteSlots; ++slot) {
    std::uint64_t cumulative = 0;
    for (std::size_t bucket = 0; bucket < kBuckets.size(); ++bucket) {
      cumulative += buckets_.at(slot).at(bucket).load(std::memory_order_relaxed);
    }
    if (cumulative == 0) {
      continue;
    }
    cumulative = 0;
    for (std::size_t bucket = 0; bucket < kBuckets.size(); ++bucket) {
      cumulative += buckets_.at(slot).at(bucket).load(std::memory_order_relaxed);
      const std::int64_t bound = kBuckets.at(bucket);
      out += "recipientd_request_duration_seconds_bucket{route=\"" + slot_name(slot) + "\",le=\"" +
             (bound == 0 ? std::string("+Inf") : seconds(static_cast<std::uint64_t>(bound))) +
             "\"} " + std::to_string(cumulative) + "\n";
    }
    out += "recipientd_request_duration_seconds_sum{route=\"" + slot_name(slot) + "\"} " +
           seconds(latency_sum_us_.at(slot).load(std::memory_order_relaxed)) + "\n";
    out += "recipientd_request_duration_seconds_count{route=\"" + slot_name(slot) + "\"} " +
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
