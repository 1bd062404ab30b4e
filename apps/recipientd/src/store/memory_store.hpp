#pragma once

#include "store/phase_fair_lock.hpp"
#include "store/recipient_store.hpp"

namespace recipientd {

/// The library's in-memory store shared by the server's threads: records live
/// as long as the process. Loads run in parallel under a phase-fair lock, so
/// a busy writer cannot starve them; every operation holds the lock only for
/// the store call itself (copies out, the caller builds snapshots outside).
class MemoryStore final : public RecipientStore {
 public:
  MemoryStore() = default;

  [[nodiscard]] std::expected<std::optional<service::StoredRecipient>, service::ServiceError> load(
      std::string_view key) override;
  [[nodiscard]] std::expected<std::int64_t, SaveFailure> save(
      service::MergedRecipient record, std::int64_t expected_version,
      std::optional<std::vector<service::ConflictNote>> notes) override;
  [[nodiscard]] std::expected<std::vector<service::ConflictNote>, service::ServiceError>
  load_conflict_notes(std::string_view key) override;
  [[nodiscard]] std::expected<void, service::ServiceError> put_link(
      service::RecipientLink link) override;
  [[nodiscard]] std::expected<void, service::ServiceError> put_item(
      service::LinkedItem item) override;
  [[nodiscard]] std::expected<bool, service::ServiceError> remove_link(
      std::string_view link_id) override;
  [[nodiscard]] std::expected<bool, service::ServiceError> remove_item(
      std::string_view item_id) override;
  [[nodiscard]] std::expected<void, service::ServiceError> ping() override;

 private:
  PhaseFairLock lock_;
  service::RecipientRepository repository_;
};

}  // namespace recipientd
