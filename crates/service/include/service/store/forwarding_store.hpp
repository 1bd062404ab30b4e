#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "service/db/store_records.hpp"
#include "service/records/conflict_note.hpp"
#include "service/records/merged_recipient.hpp"
#include "service/store/change_feed.hpp"
#include "service/store/history.hpp"
#include "service/store/recipient_store.hpp"
#include "service/store/store_error.hpp"

namespace service {

/// A `RecipientStore` that passes every operation to an inner store
/// unchanged: the base of a decorator (one that measures, counts, fails or
/// tells someone about calls), which overrides only the operations it cares
/// about and calls the base's to pass one on. An operation that no decorator
/// overrides goes straight to the inner store.
///
/// Each operation calls the inner store's with the arguments as given and
/// returns its result, errors included; the base adds no lock, state or
/// failure of its own, so it is as thread-safe and as atomic as the inner
/// store. The inner store must outlive it.
class ForwardingStore : public RecipientStore {
 public:
  /// Passes every call to `inner`.
  explicit ForwardingStore(RecipientStore& inner) noexcept;

  /// The inner store's `load_recipient`.
  [[nodiscard]] std::expected<std::optional<StoredRecipient>, StoreError> load_recipient(
      std::string_view recipient_key) override;
  /// The inner store's `save_version`.
  [[nodiscard]] std::expected<std::int64_t, StoreError> save_version(
      MergedRecipient record, std::int64_t expected_version,
      std::optional<std::vector<ConflictNote>> notes, VersionChange change) override;
  /// The inner store's `list_versions`.
  [[nodiscard]] std::expected<std::vector<VersionSummary>, StoreError> list_versions(
      std::string_view recipient_key, std::int64_t below_version, std::size_t limit) override;
  /// The inner store's `load_version`.
  [[nodiscard]] std::expected<std::optional<RecipientVersion>, StoreError> load_version(
      std::string_view recipient_key, std::optional<std::int64_t> version) override;
  /// The inner store's `erase_recipient`.
  [[nodiscard]] std::expected<void, StoreError> erase_recipient(
      std::string_view recipient_key, std::int64_t expected_version,
      const WriteContext& context = {}) override;
  /// The inner store's `store_conflict_notes`.
  [[nodiscard]] std::expected<void, StoreError> store_conflict_notes(
      std::string_view recipient_key, std::vector<ConflictNote> notes) override;
  /// The inner store's `load_conflict_notes`.
  [[nodiscard]] std::expected<std::vector<ConflictNote>, StoreError> load_conflict_notes(
      std::string_view recipient_key) override;
  /// The inner store's `put_link`.
  [[nodiscard]] std::expected<void, StoreError> put_link(RecipientLink link,
                                                         const WriteContext& context = {}) override;
  /// The inner store's `put_item`.
  [[nodiscard]] std::expected<void, StoreError> put_item(LinkedItem item,
                                                         const WriteContext& context = {}) override;
  /// The inner store's `remove_link`.
  [[nodiscard]] std::expected<bool, StoreError> remove_link(
      std::string_view link_id, const WriteContext& context = {}) override;
  /// The inner store's `remove_item`.
  [[nodiscard]] std::expected<bool, StoreError> remove_item(
      std::string_view item_id, const WriteContext& context = {}) override;
  /// The inner store's `read_changes`.
  [[nodiscard]] std::expected<FeedPage, StoreError> read_changes(std::optional<FeedPosition> after,
                                                                 std::size_t limit) override;
  /// The inner store's `feed_head`.
  [[nodiscard]] std::expected<FeedPosition, StoreError> feed_head() override;
  /// The inner store's `feed_identity`.
  [[nodiscard]] FeedIdentity feed_identity() const noexcept override;
  /// The inner store's `ping`.
  [[nodiscard]] std::expected<void, StoreError> ping() override;

 protected:
  /// The store every call is passed to, for a decorator that calls it
  /// directly (past its own overrides).
  [[nodiscard]] RecipientStore& inner() const noexcept { return inner_; }

 private:
  RecipientStore& inner_;
};

}  // namespace service
