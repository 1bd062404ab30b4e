#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <service/store/forwarding_store.hpp>
#include <service/store/store_error.hpp>

// What the server counts of its store's calls: each operation by outcome,
// with its duration, and the store decorator that measures them.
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

/// How the metrics count a store operation that failed with `code`: the one
/// place a store error's code becomes a metric outcome. A version conflict
/// counts as a conflict, a refused argument too (as the library's API error
/// reports it), and both refused feed positions as `PositionRefused`.
[[nodiscard]] constexpr StoreOutcome store_outcome(service::StoreError::Code code) noexcept {
  using Code = service::StoreError::Code;
  switch (code) {
    case Code::NotFound: return StoreOutcome::NotFound;
    case Code::VersionConflict:
    case Code::Conflict:
    case Code::InvalidArgument: return StoreOutcome::Conflict;
    case Code::PositionExpired:
    case Code::PositionAhead: return StoreOutcome::PositionRefused;
    case Code::Unavailable: return StoreOutcome::Unavailable;
    case Code::OutcomeUnknown: return StoreOutcome::OutcomeUnknown;
  }
  return StoreOutcome::Unavailable;
}

/// A store that passes every call to `inner` unchanged and counts it in
/// `metrics`, by operation and outcome, with its duration: the one place the
/// server's store calls are measured. Thread-safe as `inner` is; `inner` and
/// `metrics` must outlive it.
class TimedStore final : public service::ForwardingStore {
 public:
  /// Measures the calls to `inner` into `metrics`.
  TimedStore(service::RecipientStore& inner, StoreMetrics& metrics) noexcept;

  /// `inner`'s `load_recipient`, measured.
  [[nodiscard]] std::expected<std::optional<service::StoredRecipient>, service::StoreError>
  load_recipient(std::string_view recipient_key) override;
  /// `inner`'s `save_version`, measured.
  [[nodiscard]] std::expected<std::int64_t, service::StoreError> save_version(
      service::MergedRecipient record, std::int64_t expected_version,
      std::optional<std::vector<service::ConflictNote>> notes,
      service::VersionChange change) override;
  /// `inner`'s `list_versions`, measured.
  [[nodiscard]] std::expected<std::vector<service::VersionSummary>, service::StoreError>
  list_versions(std::string_view recipient_key, std::int64_t below_version,
                std::size_t limit) override;
  /// `inner`'s `load_version`, measured.
  [[nodiscard]] std::expected<std::optional<service::RecipientVersion>, service::StoreError>
  load_version(std::string_view recipient_key, std::optional<std::int64_t> version) override;
  /// `inner`'s `erase_recipient`, measured.
  [[nodiscard]] std::expected<void, service::StoreError> erase_recipient(
      std::string_view recipient_key, std::int64_t expected_version,
      const service::WriteContext& context = {}) override;
  /// `inner`'s `store_conflict_notes`, measured.
  [[nodiscard]] std::expected<void, service::StoreError> store_conflict_notes(
      std::string_view recipient_key, std::vector<service::ConflictNote> notes) override;
  /// `inner`'s `load_conflict_notes`, measured.
  [[nodiscard]] std::expected<std::vector<service::ConflictNote>, service::StoreError>
  load_conflict_notes(std::string_view recipient_key) override;
  /// `inner`'s `put_link`, measured.
  [[nodiscard]] std::expected<void, service::StoreError> put_link(
      service::RecipientLink link, const service::WriteContext& context = {}) override;
  /// `inner`'s `put_item`, measured.
  [[nodiscard]] std::expected<void, service::StoreError> put_item(
      service::LinkedItem item, const service::WriteContext& context = {}) override;
  /// `inner`'s `remove_link`, measured.
  [[nodiscard]] std::expected<bool, service::StoreError> remove_link(
      std::string_view link_id, const service::WriteContext& context = {}) override;
  /// `inner`'s `remove_item`, measured.
  [[nodiscard]] std::expected<bool, service::StoreError> remove_item(
      std::string_view item_id, const service::WriteContext& context = {}) override;
  /// `inner`'s `read_changes`, measured.
  [[nodiscard]] std::expected<service::FeedPage, service::StoreError> read_changes(
      std::optional<service::FeedPosition> after, std::size_t limit) override;
  /// `inner`'s `feed_head`, measured.
  [[nodiscard]] std::expected<service::FeedPosition, service::StoreError> feed_head() override;
  /// `inner`'s `ping`, measured.
  [[nodiscard]] std::expected<void, service::StoreError> ping() override;

 private:
  StoreMetrics& metrics_;
};

}  // namespace recipientd
