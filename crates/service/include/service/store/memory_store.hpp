#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "service/api/service_error.hpp"
#include "service/db/repository.hpp"
#include "service/db/store_records.hpp"
#include "service/records/conflict_note.hpp"
#include "service/records/merged_recipient.hpp"
#include "service/store/recipient_store.hpp"

namespace service {

/// The in-memory `RecipientStore`: one `RecipientRepository`, shared by any
/// number of threads. Its contents live as long as the object.
///
/// Reads run in parallel; a writer runs alone. The lock is phase-fair, so
/// neither side starves the other: a reader waits for at most one writer, a
/// writer for the readers already inside and the writers before it. Each
/// operation holds the lock for its one call of the repository only (the
/// merge and the snapshot run outside it), and a save with notes is one
/// critical section. A waiter spins briefly, then sleeps until the lock is
/// released.
///
/// No operation fails with `Unavailable`; `ping` always succeeds.
class MemoryRecipientStore final : public RecipientStore {
 public:
  /// An empty store.
  MemoryRecipientStore();
  /// A store holding `contents`, taken over without a copy.
  explicit MemoryRecipientStore(RecipientRepository contents);
  MemoryRecipientStore(const MemoryRecipientStore&) = delete;
  MemoryRecipientStore& operator=(const MemoryRecipientStore&) = delete;
  MemoryRecipientStore(MemoryRecipientStore&&) = delete;
  MemoryRecipientStore& operator=(MemoryRecipientStore&&) = delete;
  ~MemoryRecipientStore() override;

  /// See `RecipientStore::load_recipient`; never fails.
  [[nodiscard]] std::expected<std::optional<StoredRecipient>, ServiceError> load_recipient(
      std::string_view recipient_key) override;
  /// See `RecipientStore::save_recipient`. The only `ServiceError` is
  /// `version_limit_reached`.
  [[nodiscard]] std::expected<std::int64_t, SaveError> save_recipient(
      MergedRecipient record, std::int64_t expected_version,
      std::optional<std::vector<ConflictNote>> notes) override;
  /// See `RecipientStore::store_conflict_notes`; never fails.
  [[nodiscard]] std::expected<void, ServiceError> store_conflict_notes(
      std::string_view recipient_key, std::vector<ConflictNote> notes) override;
  /// See `RecipientStore::load_conflict_notes`; never fails.
  [[nodiscard]] std::expected<std::vector<ConflictNote>, ServiceError> load_conflict_notes(
      std::string_view recipient_key) override;
  /// See `RecipientStore::put_link`; never fails. Throws std::length_error,
  /// as `RecipientRepository::put_link` does, at its limit of links.
  [[nodiscard]] std::expected<void, ServiceError> put_link(RecipientLink link) override;
  /// See `RecipientStore::put_item`; never fails. Throws std::length_error,
  /// as `RecipientRepository::put_item` does, at its limit of items.
  [[nodiscard]] std::expected<void, ServiceError> put_item(LinkedItem item) override;
  /// See `RecipientStore::remove_link`; never fails.
  [[nodiscard]] std::expected<bool, ServiceError> remove_link(std::string_view link_id) override;
  /// See `RecipientStore::remove_item`; never fails.
  [[nodiscard]] std::expected<bool, ServiceError> remove_item(std::string_view item_id) override;
  /// Always succeeds: memory is always there to serve.
  [[nodiscard]] std::expected<void, ServiceError> ping() override;

 private:
  struct Shared;
  /// The repository and its lock; never null.
  std::unique_ptr<Shared> shared_;
};

}  // namespace service
