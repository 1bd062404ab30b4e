/*
 * Passes every store call to another `RecipientStore` and returns that store's result, errors
 * included, unchanged. It holds only a reference to the inner store, and adds no checks, retries,
 * caching or locking, so whatever guarantees a caller gets are those of the inner store.
 */
#include "service/store/forwarding_store.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "service/api/service_error.hpp"
#include "service/db/store_records.hpp"
#include "service/records/conflict_note.hpp"
#include "service/records/merged_recipient.hpp"
#include "service/store/change_feed.hpp"
#include "service/store/history.hpp"
#include "service/store/recipient_store.hpp"

namespace service {

// Keeps a reference and takes no ownership: the inner store must outlive this object.
ForwardingStore::ForwardingStore(RecipientStore& inner) noexcept : inner_(inner) {}

std::expected<std::optional<StoredRecipient>, StoreError> ForwardingStore::load_recipient(
    std::string_view recipient_key) {
  return inner_.load_recipient(recipient_key);
}

std::expected<std::int64_t, StoreError> ForwardingStore::save_version(
    MergedRecipient record, std::int64_t expected_version,
    std::optional<std::vector<ConflictNote>> notes, VersionChange change) {
  // The record, notes and change arrive by value and are moved on, which spares a second copy of
  // their texts and lists. Absent notes stay absent, so the inner store can still tell them from
  // an empty list.
  return inner_.save_version(std::move(record), expected_version, std::move(notes),
                             std::move(change));
}

std::expected<std::vector<VersionSummary>, StoreError> ForwardingStore::list_versions(
    std::string_view recipient_key, std::int64_t below_version, std::size_t limit) {
  return inner_.list_versions(recipient_key, below_version, limit);
}

std::expected<std::optional<RecipientVersion>, StoreError> ForwardingStore::load_version(
    std::string_view recipient_key, std::optional<std::int64_t> version) {
  // An absent `version` is passed on as it is; what it selects is left to the inner store.
  return inner_.load_version(recipient_key, version);
}

std::expected<void, StoreError> ForwardingStore::erase_recipient(std::string_view recipient_key,
                                                                 std::int64_t expected_version,
                                                                 const WriteContext& context) {
  // The expected version is not compared here, so a conflict can only come from the inner store.
  return inner_.erase_recipient(recipient_key, expected_version, context);
}

std::expected<void, StoreError> ForwardingStore::store_conflict_notes(
    std::string_view recipient_key, std::vector<ConflictNote> notes) {
  return inner_.store_conflict_notes(recipient_key, std::move(notes));
}

std::expected<std::vector<ConflictNote>, StoreError> ForwardingStore::load_conflict_notes(
    std::string_view recipient_key) {
  return inner_.load_conflict_notes(recipient_key);
}

std::expected<void, StoreError> ForwardingStore::put_link(RecipientLink link,
                                                          const WriteContext& context) {
  // The link is moved, as it is not used again here, while the context is passed by reference and
  // must last for the duration of the call.
  return inner_.put_link(std::move(link), context);
}

std::expected<void, StoreError> ForwardingStore::put_item(LinkedItem item,
                                                          const WriteContext& context) {
  return inner_.put_item(std::move(item), context);
}

std::expected<bool, StoreError> ForwardingStore::remove_link(std::string_view link_id,
                                                             const WriteContext& context) {
  // The `bool` and the error travel separately: a false result is a successful call, not a
  // failure.
  return inner_.remove_link(link_id, context);
}

std::expected<bool, StoreError> ForwardingStore::remove_item(std::string_view item_id,
                                                             const WriteContext& context) {
  return inner_.remove_item(item_id, context);
}

std::expected<FeedPage, StoreError> ForwardingStore::read_changes(std::optional<FeedPosition> after,
                                                                  std::size_t limit) {
  // Neither the start nor the limit is adjusted here, so the page and its `next` position are the
  // inner store's own.
  return inner_.read_changes(after, limit);
}

std::expected<FeedPosition, StoreError> ForwardingStore::feed_head() {
  return inner_.feed_head();
}

FeedIdentity ForwardingStore::feed_identity() const noexcept {
  // Gives the inner feed's identity rather than one of its own, in keeping with `read_changes` and
  // `feed_head`, whose positions come from that same feed.
  return inner_.feed_identity();
}

std::expected<void, StoreError> ForwardingStore::ping() {
  // Reports the state of the inner store, as this layer has no connection of its own to test.
  return inner_.ping();
}

}  // namespace service
