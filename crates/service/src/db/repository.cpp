/*
 * Stores recipients, notes, links and items behind a repository whose tables are made on the first
 * write. Writes go through `writable`, which creates the tables if needed, while reads and
 * removals test `tables_` first and answer as an empty store when it is null. A copy duplicates
 * the tables, so two repositories never share state.
 */
#include "service/db/repository.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "service/db/store_records.hpp"
#include "service/records/conflict_note.hpp"
#include "service/records/merged_recipient.hpp"
#include "tables/recipient_tables.hpp"

namespace service {

RecipientRepository::RecipientRepository() noexcept = default;

RecipientRepository::RecipientRepository(const RecipientRepository& other)
    : tables_(other.tables_ ? std::make_unique<detail::RecipientTables>(*other.tables_) : nullptr) {
}

RecipientRepository& RecipientRepository::operator=(const RecipientRepository& other) {
  // The copy is finished before `*this` changes, so a failed allocation leaves the target as it
  // was. The self check only spares a needless deep copy.
  if (this != &other) {
    RecipientRepository copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// A moved-from repository is left with null `tables_`: it reads as empty, and its next write makes
// new tables.
RecipientRepository::RecipientRepository(RecipientRepository&& other) noexcept = default;
RecipientRepository& RecipientRepository::operator=(RecipientRepository&& other) noexcept = default;
// Defaulted here, where `RecipientTables` is a complete type, as deleting it through the
// `unique_ptr` requires.
RecipientRepository::~RecipientRepository() = default;

detail::RecipientTables& RecipientRepository::writable() {
  if (!tables_) {
    tables_ = std::make_unique<detail::RecipientTables>();
  }
  return *tables_;
}

std::expected<std::int64_t, VersionConflict> RecipientRepository::save_recipient(
    // NOLINTNEXTLINE(performance-unnecessary-value-param): the public signature takes it by value
    MergedRecipient record, std::int64_t expected_version) {
  // Runs before the version check, so even a refused first save leaves empty tables behind.
  detail::RecipientTables& tables = writable();
  // Raised before anything changes, so an overflow leaves the store as it was.
  const auto version = tables.next_version(record.github_login, expected_version);
  // On a conflict nothing is saved and the `VersionConflict` goes back to the caller as it came.
  if (version) {
    tables.save(record, *version);
  }
  return version;
}

void RecipientRepository::store_conflict_notes(std::string_view recipient_key,
                                               std::vector<ConflictNote> notes) {
  writable().store_notes(recipient_key, std::move(notes));
}

std::optional<StoredRecipient> RecipientRepository::load_recipient(
    std::string_view recipient_key) const {
  return tables_ ? tables_->load(recipient_key) : std::nullopt;
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the public signature takes it by value
void RecipientRepository::put_link(RecipientLink link) {
  writable().put_link(link);
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the public signature takes it by value
void RecipientRepository::put_item(LinkedItem item) {
  writable().put_item(item);
}

bool RecipientRepository::remove_link(std::string_view link_id) {
  return tables_ && tables_->remove_link(link_id);
}

bool RecipientRepository::remove_item(std::string_view item_id) {
  return tables_ && tables_->remove_item(item_id);
}

std::vector<ConflictNote> RecipientRepository::load_conflict_notes(
    std::string_view recipient_key) const {
  return tables_ ? tables_->notes(recipient_key) : std::vector<ConflictNote>{};
}

}  // namespace service
