#include "service/store/memory_store.hpp"

#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "store/phase_fair_lock.hpp"

namespace service {

struct MemoryRecipientStore::Shared {
  detail::PhaseFairLock lock;
  RecipientRepository repository;
};

MemoryRecipientStore::MemoryRecipientStore() : shared_(std::make_unique<Shared>()) {}

MemoryRecipientStore::MemoryRecipientStore(RecipientRepository contents)
    : shared_(std::make_unique<Shared>()) {
  shared_->repository = std::move(contents);
}

MemoryRecipientStore::~MemoryRecipientStore() = default;

std::expected<std::optional<StoredRecipient>, ServiceError> MemoryRecipientStore::load_recipient(
    std::string_view recipient_key) {
  const std::shared_lock lock(shared_->lock);
  return shared_->repository.load_recipient(recipient_key);
}

std::expected<std::int64_t, SaveError> MemoryRecipientStore::save_recipient(
    MergedRecipient record, std::int64_t expected_version,
    std::optional<std::vector<ConflictNote>> notes) {
  // The key is copied before the lock is taken: the record moves into the
  // repository, and the notes and the error still need it.
  const std::string key = record.github_login;
  const std::scoped_lock lock(shared_->lock);
  RecipientRepository& repository = shared_->repository;
  try {
    const auto saved = repository.save_recipient(std::move(record), expected_version);
    if (!saved) {
      return std::unexpected(SaveError{saved.error()});
    }
    // Under the same lock as the save: no reader sees the new record beside
    // the old notes.
    if (notes) {
      repository.store_conflict_notes(key, std::move(*notes));
    }
    return *saved;
  } catch (const std::overflow_error&) {
    // Thrown by the save before it changed anything.
    return std::unexpected(SaveError{version_limit_reached(key)});
  }
}

std::expected<void, ServiceError> MemoryRecipientStore::store_conflict_notes(
    std::string_view recipient_key, std::vector<ConflictNote> notes) {
  const std::scoped_lock lock(shared_->lock);
  shared_->repository.store_conflict_notes(recipient_key, std::move(notes));
  return {};
}

std::expected<std::vector<ConflictNote>, ServiceError> MemoryRecipientStore::load_conflict_notes(
    std::string_view recipient_key) {
  const std::shared_lock lock(shared_->lock);
  return shared_->repository.load_conflict_notes(recipient_key);
}

std::expected<void, ServiceError> MemoryRecipientStore::put_link(RecipientLink link) {
  const std::scoped_lock lock(shared_->lock);
  shared_->repository.put_link(std::move(link));
  return {};
}

std::expected<void, ServiceError> MemoryRecipientStore::put_item(LinkedItem item) {
  const std::scoped_lock lock(shared_->lock);
  shared_->repository.put_item(std::move(item));
  return {};
}

std::expected<bool, ServiceError> MemoryRecipientStore::remove_link(std::string_view link_id) {
  const std::scoped_lock lock(shared_->lock);
  return shared_->repository.remove_link(link_id);
}

std::expected<bool, ServiceError> MemoryRecipientStore::remove_item(std::string_view item_id) {
  const std::scoped_lock lock(shared_->lock);
  return shared_->repository.remove_item(item_id);
}

std::expected<void, ServiceError> MemoryRecipientStore::ping() {
  return {};
}

}  // namespace service
