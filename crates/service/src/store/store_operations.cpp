/*
 * Two operations on a stored recipient: one replaces its manual overrides, the other builds its
 * snapshot. Both load the record first and turn a missing recipient into an error; the update also
 * checks the caller's version before it saves.
 */
#include "service/store/store_operations.hpp"

#include <optional>
#include <utility>

namespace service {

std::expected<std::int64_t, SaveError> update_manual_overrides(RecipientStore& store,
                                                               std::string_view recipient_key,
                                                               ManualOverrides overrides,
                                                               std::int64_t expected_version) {
  auto loaded = store.load_recipient(recipient_key);
  if (!loaded) {
    return std::unexpected(SaveError{std::move(loaded.error())});
  }
  std::optional<StoredRecipient>& found = *loaded;
  if (!found.has_value()) {
    return std::unexpected(SaveError{recipient_not_found(recipient_key)});
  }
  MergedRecipient record = std::move(found->record);
  // A stale caller is refused here with the current version, before anything is changed.
  if (record.version != expected_version) {
    return std::unexpected(SaveError{
        VersionConflict{.expected_version = expected_version, .current_version = record.version}});
  }
  // The new overrides replace the whole earlier set; nothing is merged, so the caller must pass
  // those it wants kept.
  record.manual_overrides = std::move(overrides);
  // The store checks the version again: a save that came between the load
  // and this one is refused there.
  return store.save_recipient(std::move(record), expected_version, std::nullopt);
}

std::expected<RecipientSnapshot, ServiceError> get_recipient_snapshot(
    RecipientStore& store, std::string_view recipient_key) {
  auto loaded = store.load_recipient(recipient_key);
  if (!loaded) {
    return std::unexpected(std::move(loaded.error()));
  }
  std::optional<StoredRecipient>& found = *loaded;
  // A load that succeeds but finds nothing is a separate case from a failed load.
  if (!found.has_value()) {
    return std::unexpected(recipient_not_found(recipient_key));
  }
  return build_recipient_snapshot(std::move(*found));
}

}  // namespace service
