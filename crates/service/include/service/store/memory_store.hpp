#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "service/db/repository.hpp"
#include "service/db/store_records.hpp"
#include "service/records/conflict_note.hpp"
#include "service/records/merged_recipient.hpp"
#include "service/store/change_feed.hpp"
#include "service/store/recipient_store.hpp"
#include "service/store/store_error.hpp"

namespace service {

/// How a `MemoryRecipientStore` bounds what it keeps.
struct MemoryStoreOptions {
  /// The most versions kept per recipient, the current one included; when a
  /// save would keep more, the oldest fall away first. 0 keeps every version.
  std::size_t history_limit = 0;
  /// How much of the change feed is kept; by default every entry (until its
  /// recipient is erased).
  FeedRetention feed_retention{};
};

/// The in-memory `RecipientStore`: the contents a `RecipientRepository`
/// keeps, in the same tables, shared by any number of threads. Its contents
/// live as long as the object.
///
/// Reads run in parallel; a writer runs alone. The lock is phase-fair, so
/// neither side starves the other: a reader waits for at most one writer, a
/// writer for the readers already inside and the writers before it. Each
/// operation holds the lock for its one step on the tables only (the
/// merge and the snapshot run outside it), and a save with notes is one
/// critical section. A waiter spins briefly, then sleeps until the lock is
/// released.
///
/// Each recipient's history sits beside the tables, under the same
/// lock, every version in one compact buffer; at most
/// `MemoryStoreOptions::history_limit` versions are kept per recipient. A
/// version's time is the system clock's at its save.
///
/// The change feed sits under the same lock too, so that a reader sees a
/// write and its entry together or neither: each entry is one compact buffer
/// beside its position, and each login's entries are indexed, so that an
/// erasure withdraws them without a scan of the feed. At most
/// `MemoryStoreOptions::feed_retention` is kept, the oldest entries dropped
/// at later appends; a read finds its start in O(log n). Positions start at
/// 1 with each store object, and each object draws its own `feed_identity`,
/// so that a position kept from an earlier object (of a process that
/// restarted) is told from one of this feed by the identity beside it.
///
/// No operation fails with `Unavailable` or `OutcomeUnknown`; `ping` always
/// succeeds.
class MemoryRecipientStore final : public RecipientStore {
 public:
  /// An empty store keeping every version.
  MemoryRecipientStore();
  /// An empty store bounded by `options`.
  explicit MemoryRecipientStore(MemoryStoreOptions options);
  /// A store holding `contents`, taken over without a copy. The history of
  /// each recipient it holds starts at the recipient's next save; until then
  /// `load_version` finds nothing and `list_versions` lists nothing.
  explicit MemoryRecipientStore(RecipientRepository contents, MemoryStoreOptions options = {});
  MemoryRecipientStore(const MemoryRecipientStore&) = delete;
  MemoryRecipientStore& operator=(const MemoryRecipientStore&) = delete;
  MemoryRecipientStore(MemoryRecipientStore&&) = delete;
  MemoryRecipientStore& operator=(MemoryRecipientStore&&) = delete;
  ~MemoryRecipientStore() override;

  /// See `RecipientStore::load_recipient`; never fails.
  [[nodiscard]] std::expected<std::optional<StoredRecipient>, StoreError> load_recipient(
      std::string_view recipient_key) override;
  /// See `RecipientStore::save_version`. Fails only with a version conflict,
  /// `version_limit_reached` or `recipient_not_found`.
  [[nodiscard]] std::expected<std::int64_t, StoreError> save_version(
      MergedRecipient record, std::int64_t expected_version,
      std::optional<std::vector<ConflictNote>> notes, VersionChange change) override;
  /// See `RecipientStore::list_versions`; fails only with `recipient_not_found`.
  [[nodiscard]] std::expected<std::vector<VersionSummary>, StoreError> list_versions(
      std::string_view recipient_key, std::int64_t below_version, std::size_t limit) override;
  /// See `RecipientStore::load_version`; never fails.
  [[nodiscard]] std::expected<std::optional<RecipientVersion>, StoreError> load_version(
      std::string_view recipient_key, std::optional<std::int64_t> version) override;
  /// See `RecipientStore::erase_recipient`; fails only with a version
  /// conflict or `recipient_not_found`. Removes the items of the recipient's links,
  /// active or not; finding the inactive ones costs a scan of every item
  /// when the recipient has links.
  [[nodiscard]] std::expected<void, StoreError> erase_recipient(
      std::string_view recipient_key, std::int64_t expected_version,
      const WriteContext& context = {}) override;
  /// See `RecipientStore::store_conflict_notes`; never fails.
  [[nodiscard]] std::expected<void, StoreError> store_conflict_notes(
      std::string_view recipient_key, std::vector<ConflictNote> notes) override;
  /// See `RecipientStore::load_conflict_notes`; never fails.
  [[nodiscard]] std::expected<std::vector<ConflictNote>, StoreError> load_conflict_notes(
      std::string_view recipient_key) override;
  /// See `RecipientStore::put_link`; never fails. Throws std::length_error,
  /// as `RecipientRepository::put_link` does, at its limit of links.
  [[nodiscard]] std::expected<void, StoreError> put_link(RecipientLink link,
                                                         const WriteContext& context = {}) override;
  /// See `RecipientStore::put_item`; never fails. Throws std::length_error,
  /// as `RecipientRepository::put_item` does, at its limit of items.
  [[nodiscard]] std::expected<void, StoreError> put_item(LinkedItem item,
                                                         const WriteContext& context = {}) override;
  /// See `RecipientStore::remove_link`; never fails.
  [[nodiscard]] std::expected<bool, StoreError> remove_link(
      std::string_view link_id, const WriteContext& context = {}) override;
  /// See `RecipientStore::remove_item`; never fails.
  [[nodiscard]] std::expected<bool, StoreError> remove_item(
      std::string_view item_id, const WriteContext& context = {}) override;
  /// See `RecipientStore::read_changes`.
  [[nodiscard]] std::expected<FeedPage, StoreError> read_changes(std::optional<FeedPosition> after,
                                                                 std::size_t limit) override;
  /// See `RecipientStore::feed_head`.
  [[nodiscard]] std::expected<FeedPosition, StoreError> feed_head() override;
  /// See `RecipientStore::feed_identity`: drawn at random when the store is
  /// made.
  [[nodiscard]] FeedIdentity feed_identity() const noexcept override;
  /// Always succeeds: memory is always there to serve.
  [[nodiscard]] std::expected<void, StoreError> ping() override;

 private:
  struct Shared;
  /// The tables, the histories, the feed and their lock; never null.
  std::unique_ptr<Shared> shared_;
  FeedIdentity feed_identity_;
};

}  // namespace service
