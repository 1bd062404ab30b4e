/*
 * Shares one in-memory repository between threads by taking a lock around each call to it. Loads
 * hold the lock shared and run side by side; saves, puts and removes hold it alone. The errors
 * that arise here come from `save`: a version conflict, or a version that can go no higher.
 */
#include "store/memory_store.hpp"

#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace recipientd {

std::expected<std::optional<service::StoredRecipient>, service::ServiceError> MemoryStore::load(
    std::string_view key) {
  const std::shared_lock lock(lock_);
  return repository_.load_recipient(key);
}

std::expected<std::int64_t, SaveFailure> MemoryStore::save(
    service::MergedRecipient record, std::int64_t expected_version,
    std::optional<std::vector<service::ConflictNote>> notes) {
  // Copied before `record` is moved away, because both the notes and the overflow message need the
  // login afterwards.
  std::string key = record.github_login;
  const std::scoped_lock lock(lock_);
  try {
    auto saved = repository_.save_recipient(std::move(record), expected_version);
    // A refused save returns before the notes are touched, so the earlier ones stay.
    if (!saved) {
      return std::unexpected(SaveFailure{saved.error()});
    }
    // The notes go in under the same lock, so that the notes kept are those
    // of the latest accepted save.
    if (notes) {
      repository_.store_conflict_notes(key, std::move(*notes));
    }
    return *saved;
  } catch (const std::overflow_error&) {
    // An exhausted version number becomes an ordinary `Conflict` result, so callers need not catch
    // anything for it.
    return std::unexpected(SaveFailure{service::ServiceError(
        service::ServiceError::Kind::Conflict,
        "the version of recipient " + key + " is at its limit; it cannot be saved again")});
  }
}

std::expected<std::vector<service::ConflictNote>, service::ServiceError>
MemoryStore::load_conflict_notes(std::string_view key) {
  const std::shared_lock lock(lock_);
  return repository_.load_conflict_notes(key);
}

std::expected<void, service::ServiceError> MemoryStore::put_link(service::RecipientLink link) {
  const std::scoped_lock lock(lock_);
  repository_.put_link(std::move(link));
  return {};
}

std::expected<void, service::ServiceError> MemoryStore::put_item(service::LinkedItem item) {
  const std::scoped_lock lock(lock_);
  repository_.put_item(std::move(item));
  return {};
}

std::expected<bool, service::ServiceError> MemoryStore::remove_link(std::string_view link_id) {
  const std::scoped_lock lock(lock_);
  return repository_.remove_link(link_id);
}

std::expected<bool, service::ServiceError> MemoryStore::remove_item(std::string_view item_id) {
  const std::scoped_lock lock(lock_);
  return repository_.remove_item(item_id);
}

// There is no connection that could be down, so this succeeds without taking the lock.
std::expected<void, service::ServiceError> MemoryStore::ping() {
  return {};
}

}  // namespace recipientd
