/*
 * Counts store calls and renders the counts as Prometheus text. Each TimedStore override hands its
 * base-class call to measured, which times it, turns the result into an outcome and passes both to
 * StoreMetrics::observe. That updates the operation's outcome counter, duration bucket and
 * duration sum, and prometheus_text later reads the same atomics to write the series. Threads
 * share the counters without a lock, so a text made while calls are running may show part of one
 * call's updates.
 */
#include "observe/store_metrics.hpp"

#include <array>
#include <chrono>
#include <string_view>
#include <utility>

#include "observe/prometheus_number.hpp"

namespace recipientd {
namespace {

// Indexed by the value of StoreOperation, so the order must be that of the enum: ListVersions is 2
// and gives list_versions. A new operation needs an enumerator, a name at the same place here and
// a larger kOperations.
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
// Indexed by the value of StoreOutcome in the same way: PositionRefused is 5 and gives
// position_refused.
constexpr std::array<std::string_view, 6> kOutcomeNames{
    "ok", "not_found", "conflict", "unavailable", "outcome_unknown", "position_refused"};

}  // namespace

// The name later goes into the label text unescaped, so it must hold no quote, backslash or line
// break.
StoreMetrics::StoreMetrics(std::string_view backend) : backend_(backend) {}

void StoreMetrics::observe(StoreOperation operation, StoreOutcome outcome,
                           std::chrono::microseconds elapsed) noexcept {
  // The enum values are the array indexes. at() checks them, and since observe is noexcept, a
  // value past the end would end the process rather than write out of bounds.
  OperationCounters& counters = operations_.at(static_cast<std::size_t>(operation));
  counters.outcomes.at(static_cast<std::size_t>(outcome)).fetch_add(1, std::memory_order_relaxed);
  // A negative duration would wrap to a huge number when cast to unsigned for the sum, so it
  // counts as 0.
  const std::int64_t micros = elapsed.count() < 0 ? 0 : elapsed.count();
  std::size_t bucket = 0;
  // Stops at the first bound that is not below micros, so a bound belongs to its own bucket: 50
  // stops at index 2, 60 at index 3 (bound 100). The index check keeps the final 0 from being
  // compared as a bound, so 12,000,000 ends in the last slot, 16.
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
      // A pair that has not occurred gets no line; its series appears with its first count.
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
    // Each bucket is loaded once into this copy, so the emptiness check and the lines written
    // below use the same numbers while other threads go on counting.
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
      // A stored bucket holds just its own range, while the format wants the count of all values
      // up to the bound: stored 3, 0, 2 is written as 3, 3, 5.
      cumulative += counts.at(bucket);
      const std::int64_t bound = kBuckets.at(bucket);
      out += "recipientd_store_operation_duration_seconds_bucket{" + labels + ",le=\"" +
             (bound == 0 ? std::string("+Inf")
                         : prometheus_seconds(static_cast<std::uint64_t>(bound))) +
             "\"} " + std::to_string(cumulative) + "\n";
    }
    out += "recipientd_store_operation_duration_seconds_sum{" + labels + "} " +
           prometheus_seconds(counters.sum_us.load(std::memory_order_relaxed)) + "\n";
    // After the loop cumulative equals the +Inf bucket, and the format requires the count to match
    // it. A fresh read of the atomics could differ.
    out += "recipientd_store_operation_duration_seconds_count{" + labels + "} " +
           std::to_string(cumulative) + "\n";
  }
  return out;
}

namespace {

// Calls `call`, then counts it as `operation` with the outcome of its result.
template <typename Call>
auto measured(StoreMetrics& metrics, StoreOperation operation, Call&& call) {
  const auto started = std::chrono::steady_clock::now();
  // Nothing is counted until the call returns: if it throws, the exception passes through and no
  // operation is recorded.
  auto result = std::forward<Call>(call)();
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  // The test asks whether the result holds a value, not what the value is: a remove_link that
  // gives false, or a load with an empty optional, counts as Ok. error() may be read only when
  // there is no value.
  metrics.observe(operation, result ? StoreOutcome::Ok : store_outcome(result.error().code()),
                  elapsed);
  return result;
}

}  // namespace

TimedStore::TimedStore(service::RecipientStore& inner, StoreMetrics& metrics) noexcept
    : ForwardingStore(inner), metrics_(metrics) {}

std::expected<std::optional<service::StoredRecipient>, service::StoreError>
TimedStore::load_recipient(std::string_view recipient_key) {
  // The qualified name calls the base version directly; a plain load_recipient would be this
  // override again and recurse without end.
  return measured(metrics_, StoreOperation::LoadRecipient,
                  [&] { return ForwardingStore::load_recipient(recipient_key); });
}

std::expected<std::int64_t, service::StoreError> TimedStore::save_version(
    service::MergedRecipient record, std::int64_t expected_version,
    std::optional<std::vector<service::ConflictNote>> notes, service::VersionChange change) {
  // The parameters belong to this call and the lambda runs once, so they can be moved on without a
  // copy.
  return measured(metrics_, StoreOperation::SaveVersion, [&] {
    return ForwardingStore::save_version(std::move(record), expected_version, std::move(notes),
                                         std::move(change));
  });
}

std::expected<std::vector<service::VersionSummary>, service::StoreError> TimedStore::list_versions(
    std::string_view recipient_key, std::int64_t below_version, std::size_t limit) {
  return measured(metrics_, StoreOperation::ListVersions, [&] {
    return ForwardingStore::list_versions(recipient_key, below_version, limit);
  });
}

std::expected<std::optional<service::RecipientVersion>, service::StoreError>
TimedStore::load_version(std::string_view recipient_key, std::optional<std::int64_t> version) {
  return measured(metrics_, StoreOperation::LoadVersion,
                  [&] { return ForwardingStore::load_version(recipient_key, version); });
}

std::expected<void, service::StoreError> TimedStore::erase_recipient(
    std::string_view recipient_key, std::int64_t expected_version,
    const service::WriteContext& context) {
  return measured(metrics_, StoreOperation::EraseRecipient, [&] {
    return ForwardingStore::erase_recipient(recipient_key, expected_version, context);
  });
}

std::expected<void, service::StoreError> TimedStore::store_conflict_notes(
    std::string_view recipient_key, std::vector<service::ConflictNote> notes) {
  return measured(metrics_, StoreOperation::StoreConflictNotes, [&] {
    return ForwardingStore::store_conflict_notes(recipient_key, std::move(notes));
  });
}

std::expected<std::vector<service::ConflictNote>, service::StoreError>
TimedStore::load_conflict_notes(std::string_view recipient_key) {
  return measured(metrics_, StoreOperation::LoadConflictNotes,
                  [&] { return ForwardingStore::load_conflict_notes(recipient_key); });
}

std::expected<void, service::StoreError> TimedStore::put_link(
    service::RecipientLink link, const service::WriteContext& context) {
  return measured(metrics_, StoreOperation::PutLink,
                  [&] { return ForwardingStore::put_link(std::move(link), context); });
}

std::expected<void, service::StoreError> TimedStore::put_item(
    service::LinkedItem item, const service::WriteContext& context) {
  return measured(metrics_, StoreOperation::PutItem,
                  [&] { return ForwardingStore::put_item(std::move(item), context); });
}

std::expected<bool, service::StoreError> TimedStore::remove_link(
    std::string_view link_id, const service::WriteContext& context) {
  return measured(metrics_, StoreOperation::RemoveLink,
                  [&] { return ForwardingStore::remove_link(link_id, context); });
}

std::expected<bool, service::StoreError> TimedStore::remove_item(
    std::string_view item_id, const service::WriteContext& context) {
  return measured(metrics_, StoreOperation::RemoveItem,
                  [&] { return ForwardingStore::remove_item(item_id, context); });
}

std::expected<service::FeedPage, service::StoreError> TimedStore::read_changes(
    std::optional<service::FeedPosition> after, std::size_t limit) {
  return measured(metrics_, StoreOperation::ReadChanges,
                  [&] { return ForwardingStore::read_changes(after, limit); });
}

std::expected<service::FeedPosition, service::StoreError> TimedStore::feed_head() {
  return measured(metrics_, StoreOperation::FeedHead, [&] { return ForwardingStore::feed_head(); });
}

std::expected<void, service::StoreError> TimedStore::ping() {
  return measured(metrics_, StoreOperation::Ping, [&] { return ForwardingStore::ping(); });
}

}  // namespace recipientd
