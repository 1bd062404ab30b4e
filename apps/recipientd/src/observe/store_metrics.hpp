#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace recipientd {

/// How a PostgreSQL pool's connections are used at one moment.
struct PoolGauges {
  std::size_t leased = 0;   ///< connections leased now
  std::size_t waiting = 0;  ///< calls waiting for a free connection
};

/// The store's operations as the metrics name them.
enum class StoreOperation : unsigned char {
  LoadRecipient,
  SaveVersion,
  ListVersions,
  LoadVersion,
  EraseRecipient,
  StoreConflictNotes,
  LoadConflictNotes,
  PutLink,
  PutItem,
  RemoveLink,
  RemoveItem,
  ReadChanges,
  FeedHead,
  Ping,
};

/// How a store operation ended.
enum class StoreOutcome : unsigned char {
  Ok,              ///< it succeeded (a load that found nothing included)
  NotFound,        ///< its subject is not stored
  Conflict,        ///< a version conflict, or a clash with the stored state
  Unavailable,     ///< the store could not serve it; nothing changed
  OutcomeUnknown,  ///< the store could not answer; a write may have been applied
  /// A read of the feed from a position it cannot serve: one whose entries
  /// the retention dropped, or one it never gave out.
  PositionRefused,
};

/// Store operations counted by operation and outcome, with a duration
/// histogram by operation, all of one backend ("memory", "postgres").
/// Written by any number of threads at once; shown in the Prometheus text
/// format as `recipientd_store_operations_total` and
/// `recipientd_store_operation_duration_seconds`.
class StoreMetrics {
 public:
  /// Counters labelled with `backend`.
  explicit StoreMetrics(std::string_view backend);

  /// Counts one `operation` that ended as `outcome` after `elapsed`.
  void observe(StoreOperation operation, StoreOutcome outcome,
               std::chrono::microseconds elapsed) noexcept;

  /// The counters in the Prometheus text exposition format; operations never
  /// called are left out.
  [[nodiscard]] std::string prometheus_text() const;

 private:
  static constexpr std::size_t kOperations = 14;
  static constexpr std::size_t kOutcomes = 6;
  // Upper bounds of the duration buckets, in microseconds; the last is +Inf.
  // They reach past a call's statement timeout and its margin (5.5 s).
  static constexpr std::array<std::int64_t, 17> kBuckets{
      10,     25,     50,     100,     250,     500,       1'000,      2'500, 5'000,
      10'000, 25'000, 50'000, 100'000, 250'000, 1'000'000, 10'000'000, 0};

  struct OperationCounters {
    std::array<std::atomic<std::uint64_t>, kOutcomes> outcomes{};
    std::array<std::atomic<std::uint64_t>, kBuckets.size()> buckets{};
    std::atomic<std::uint64_t> sum_us{0};
  };

  std::string backend_;
  std::array<OperationCounters, kOperations> operations_{};
};

}  // namespace recipientd
