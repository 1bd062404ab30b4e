#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include <service/store/forwarding_store.hpp>

#include "observe/store_metrics.hpp"

namespace recipientd {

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
