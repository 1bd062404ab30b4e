#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include <service/store/forwarding_store.hpp>

#include "feed/feed_bell.hpp"

namespace recipientd {

/// A store that passes every call to `inner` unchanged and, after each write
/// that may have appended to the change feed (it succeeded, or its outcome
/// is unknown), rings `bell` once the write has returned: how this process's
/// writes wake the reads that wait for the feed. The writes are those that
/// append to the feed (saves, erasures, link and item writes); every other
/// call only passes through. Thread-safe as `inner` is; `inner` and `bell`
/// must outlive it.
class FeedBellStore final : public service::ForwardingStore {
 public:
  /// Passes the calls to `inner`; rings `bell` after writes.
  FeedBellStore(service::RecipientStore& inner, FeedBell& bell) noexcept;

  /// `inner`'s `save_version`; rings the bell.
  [[nodiscard]] std::expected<std::int64_t, service::StoreError> save_version(
      service::MergedRecipient record, std::int64_t expected_version,
      std::optional<std::vector<service::ConflictNote>> notes,
      service::VersionChange change) override;
  /// `inner`'s `erase_recipient`; rings the bell.
  [[nodiscard]] std::expected<void, service::StoreError> erase_recipient(
      std::string_view recipient_key, std::int64_t expected_version,
      const service::WriteContext& context = {}) override;
  /// `inner`'s `put_link`; rings the bell.
  [[nodiscard]] std::expected<void, service::StoreError> put_link(
      service::RecipientLink link, const service::WriteContext& context = {}) override;
  /// `inner`'s `put_item`; rings the bell.
  [[nodiscard]] std::expected<void, service::StoreError> put_item(
      service::LinkedItem item, const service::WriteContext& context = {}) override;
  /// `inner`'s `remove_link`; rings the bell.
  [[nodiscard]] std::expected<bool, service::StoreError> remove_link(
      std::string_view link_id, const service::WriteContext& context = {}) override;
  /// `inner`'s `remove_item`; rings the bell.
  [[nodiscard]] std::expected<bool, service::StoreError> remove_item(
      std::string_view item_id, const service::WriteContext& context = {}) override;

 private:
  FeedBell& bell_;
};

}  // namespace recipientd
