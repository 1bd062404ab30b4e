/*
 * Builds the error for a record whose version is at its limit, and turns a plain save into a
 * versioned one that names no source for any field.
 */
#include "service/store/recipient_store.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/api/service_error.hpp"
#include "service/records/conflict_note.hpp"
#include "service/records/merged_recipient.hpp"
#include "service/store/history.hpp"
#include "service/sync/provenance.hpp"

namespace service {

// The code is Conflict, not VersionConflict, so `conflict()` on this error is empty.
StoreError version_limit_reached(std::string_view recipient_key) {
  std::string message = "the version of recipient ";
  message.append(recipient_key).append(" is at its limit; it cannot be saved again");
  return {StoreError::Code::Conflict, std::move(message)};
}

std::expected<std::int64_t, StoreError> RecipientStore::save_recipient(
    MergedRecipient record, std::int64_t expected_version,
    std::optional<std::vector<ConflictNote>> notes) {
  // Apart from the sources, the change keeps its default kind, actor and inputs.
  VersionChange change;
  change.sources.fill(FieldSource::None);
  return save_version(std::move(record), expected_version, std::move(notes), std::move(change));
}

}  // namespace service
