#include "observe/store_metrics.hpp"

#include <array>
#include <string_view>

#include "observe/prometheus_number.hpp"

namespace recipientd {
namespace {

constexpr std::array<std::string_view, 14> kOperationNames{"load_recipient",
                                                           "save_version",
                                                           "list_versions",
                                                           "load_version",
                                                           "erase_recipient",
                                                           "store_conflict_notes",
                                                           "load_conflict_notes",
                                                           "put_link",
                                                           "put_item",
                                                           "remove_link",
                                                           "remove_item",
                                                           "read_changes",
                                                           "feed_head",
                                                           "ping"};
constexpr std::array<std::string_view, 6> kOutcomeNames{
    "ok", "not_found", "conflict", "unavailable", "outcome_unknown", "position_refused"};

}  // namespace

StoreMetrics::StoreMetrics(std::string_view backend) : backend_(backend) {}

void StoreMetrics::observe(StoreOperation operation, StoreOutcome outcome,
                           std::chrono::microseconds elapsed) noexcept {
  OperationCounters& counters = operations_.at(static_cast<std::size_t>(operation));
  counters.outcomes.at(static_cast<std::size_t>(outcome)).fetch_add(1, std::memory_order_relaxed);
  const std::int64_t micros = elapsed.count() < 0 ? 0 : elapsed.count();
  std::size_t bucket = 0;
  while (bucket + 1 < kBuckets.size() && micros > kBuckets.at(bucket)) {
    ++bucket;
  }
  counters.buckets.at(bucket).fetch_add(1, std::memory_order_relaxed);
  counters.sum_us.fetch_add(static_cast<std::uint64_t>(micros), std::memory_order_relaxed);
}

std::string StoreMetrics::prometheus_text() const {
  std::string out;
  out += "# HELP recipientd_store_operations_total Store operations by operation and outcome.\n";
  out += "# TYPE recipientd_store_operations_total counter\n";
  for (std::size_t operation = 0; operation < kOperations; ++operation) {
    for (std::size_t outcome = 0; outcome < kOutcomes; ++outcome) {
      const std::uint64_t count =
          operations_.at(operation).outcomes.at(outcome).load(std::memory_order_relaxed);
      if (count == 0) {
        continue;
      }
      out += "recipientd_store_operations_total{operation=\"" +
             std::string(kOperationNames.at(operation)) + "\",backend=\"" + backend_ +
             "\",outcome=\"" + std::string(kOutcomeNames.at(outcome)) + "\"} " +
             std::to_string(count) + "\n";
    }
  }
  out +=
      "# HELP recipientd_store_operation_duration_seconds Time of a store operation, by "
      "operation.\n";
  out += "# TYPE recipientd_store_operation_duration_seconds histogram\n";
  for (std::size_t operation = 0; operation < kOperations; ++operation) {
    const OperationCounters& counters = operations_.at(operation);
    std::array<std::uint64_t, kBuckets.size()> counts{};
    std::uint64_t total = 0;
    for (std::size_t bucket = 0; bucket < kBuckets.size(); ++bucket) {
      counts.at(bucket) = counters.buckets.at(bucket).load(std::memory_order_relaxed);
      total += counts.at(bucket);
    }
    if (total == 0) {
      continue;
    }
    const std::string labels = "operation=\"" + std::string(kOperationNames.at(operation)) +
                               "\",backend=\"" + backend_ + "\"";
    std::uint64_t cumulative = 0;
    for (std::size_t bucket = 0; bucket < kBuckets.size(); ++bucket) {
      cumulative += counts.at(bucket);
      const std::int64_t bound = kBuckets.at(bucket);
      out += "recipientd_store_operation_duration_seconds_bucket{" + labels + ",le=\"" +
             (bound == 0 ? std::string("+Inf")
                         : prometheus_seconds(static_cast<std::uint64_t>(bound))) +
             "\"} " + std::to_string(cumulative) + "\n";
    }
    out += "recipientd_store_operation_duration_seconds_sum{" + labels + "} " +
           prometheus_seconds(counters.sum_us.load(std::memory_order_relaxed)) + "\n";
    out += "recipientd_store_operation_duration_seconds_count{" + labels + "} " +
           std::to_string(cumulative) + "\n";
  }
  return out;
}

}  // namespace recipientd
