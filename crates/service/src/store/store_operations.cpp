/*
 * Applies hand-set overrides to a stored recipient and builds snapshots of one, both starting from
 * the same kind of load. An override update checks the caller's version, swaps in the overrides,
 * works out where each field came from by looking at the version being replaced, and hands the
 * result to the store as a new version. An error from either load ends the call before a save is
 * tried.
 */
#include "service/store/store_operations.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include "service/api/recipients.hpp"
#include "service/api/service_error.hpp"
#include "service/db/store_records.hpp"
#include "service/records/merged_recipient.hpp"
#include "service/store/history.hpp"
#include "service/store/recipient_store.hpp"
#include "service/sync/provenance.hpp"
#include "store/load_stored.hpp"

namespace service {

std::expected<std::int64_t, StoreError> update_manual_overrides(RecipientStore& store,
                                                                std::string_view recipient_key,
                                                                ManualOverrides overrides,
                                                                std::int64_t expected_version,
                                                                const WriteContext& context) {
  auto found = detail::load_stored(store, recipient_key);
  if (!found) {
    return std::unexpected(std::move(found.error()));
  }
  MergedRecipient record = std::move(found->record);
  // Refusing here spares the history lookup and tells the caller both version numbers.
  if (record.version != expected_version) {
    return std::unexpected(StoreError::version_conflict(
        recipient_key, {.expected_version = expected_version, .current_version = record.version}));
  }
  record.manual_overrides = std::move(overrides);
  // Every field keeps the source it had in the version replaced; the
  // overrides are now the hand-set ones.
  VersionChange change{
      .kind = ChangeKind::Override, .actor = context.actor, .sources = {}, .inputs = std::nullopt};
  // These stand if the store returns no entry for the replaced version; the save still goes ahead.
  change.sources.fill(FieldSource::None);
  auto current = store.load_version(recipient_key, expected_version);
  if (!current) {
    return std::unexpected(std::move(current.error()));
  }
  if (const std::optional<RecipientVersion>& replaced = *current; replaced.has_value()) {
    for (std::size_t index = 0; index < record_field_count; ++index) {
      change.sources.at(index) = replaced->provenance.fields.at(index).source;
    }
  }
  // This has to follow the copying above, which would otherwise put the old source back on the
  // overrides field.
  for (std::size_t index = 0; index < record_field_count; ++index) {
    if (record_field_name(index) == "manual_overrides") {
      change.sources.at(index) = FieldSource::ManualOverride;
    }
  }
  // The store checks the version again: a save that came between the load
  // and this one is refused there.
  return store.save_version(std::move(record), expected_version, std::nullopt, std::move(change));
}

std::expected<RecipientSnapshot, StoreError> get_recipient_snapshot(
    RecipientStore& store, std::string_view recipient_key) {
  auto found = detail::load_stored(store, recipient_key);
  if (!found) {
    return std::unexpected(std::move(found.error()));
  }
  return build_recipient_snapshot(std::move(*found));
}

}  // namespace service
