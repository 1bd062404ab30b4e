/*
 * Keeps recipients, their version histories and a feed of changes in memory, all behind one lock.
 * Reads take the lock shared and writes take it exclusively, so a reader sees a write whole or not
 * at all. The tables hold the current state, the histories hold packed versions that are unpacked
 * on each read, and the feed gains one entry for each save, erase, or change of a link or item.
 * Those writes prepare their feed entry first, then change the tables, and append the entry last,
 * before the lock is released.
 */
#include "service/store/memory_store.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "service/api/recipients.hpp"
#include "service/api/service_error.hpp"
#include "service/db/store_records.hpp"
#include "service/records/conflict_note.hpp"
#include "service/records/merged_recipient.hpp"
#include "service/store/change_feed.hpp"
#include "service/store/history.hpp"
#include "service/store/recipient_store.hpp"
#include "store/feed_log.hpp"
#include "store/phase_fair_lock.hpp"
#include "store/version_codec.hpp"
#include "tables/recipient_tables.hpp"
#include "tables/text_hash.hpp"

namespace service {

namespace {

// The kept versions of one recipient, oldest first, dense from `first`.
struct History {
  // Version number of versions[0], which makes a lookup plain index arithmetic. It has to move
  // forward whenever versions are dropped from the front.
  std::int64_t first = 0;
  std::vector<detail::PackedVersion> versions;

  // With `first` at 4 and three versions this is 6. On an empty history it is first - 1, which
  // names no version.
  [[nodiscard]] std::int64_t newest() const noexcept {
    return first + static_cast<std::int64_t>(versions.size()) - 1;
  }
  // Returns null for a version outside the kept range. The pointer belongs to this history and
  // holds only while the store's lock is held, since a save may drop the version and an erase the
  // whole history.
  [[nodiscard]] const std::byte* find(std::int64_t version) const noexcept {
    if (versions.empty() || version < first || version > newest()) {
      return nullptr;
    }
    return versions[static_cast<std::size_t>(version - first)].get();
  }
};

// A feed identity no other store object is likely to draw: 64 bits from the
// system's source of randomness.
FeedIdentity draw_feed_identity() {
  std::random_device source;
  const auto high = static_cast<FeedIdentity>(source());
  const auto low = static_cast<FeedIdentity>(source());
  // Each draw fills one half: 1 and 2 give 0x100000002. The masks keep either half from spilling
  // into the other.
  return ((high & 0xffffffffU) << 32U) | (low & 0xffffffffU);
}

// Save times are whole microseconds, rounded down. The system clock can be set back, so the order
// of versions rests on their numbers and not on these times.
SaveTime now() {
  return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
}

}  // namespace

struct MemoryRecipientStore::Shared {
  // Recipients handed in here get no history. They count as untracked until their first save,
  // which is why several methods fall back to the tables.
  explicit Shared(MemoryStoreOptions kept, RecipientRepository contents = {})
      : tables(detail::RecipientTables::take(contents)), options(kept), feed(kept.feed_retention) {}

  // Guards every other member. Methods take it once at their start and hold it until they return.
  detail::PhaseFairLock lock;
  detail::RecipientTables tables;
  // The hash and comparison accept a string_view, so a lookup need not build a string. A history
  // in the map is never left empty once a save has ended.
  std::unordered_map<std::string, History, detail::TextHash, std::equal_to<>> histories;
  MemoryStoreOptions options;
  // Written in the critical section of the write it records.
  detail::FeedLog feed;
};

MemoryRecipientStore::MemoryRecipientStore()
    : shared_(std::make_unique<Shared>(MemoryStoreOptions{})),
      feed_identity_(draw_feed_identity()) {}

MemoryRecipientStore::MemoryRecipientStore(MemoryStoreOptions options)
    : shared_(std::make_unique<Shared>(options)), feed_identity_(draw_feed_identity()) {}

MemoryRecipientStore::MemoryRecipientStore(RecipientRepository contents, MemoryStoreOptions options)
    : shared_(std::make_unique<Shared>(options, std::move(contents))),
      feed_identity_(draw_feed_identity()) {}

// Defined here, where Shared is complete, as destroying the unique_ptr requires.
MemoryRecipientStore::~MemoryRecipientStore() = default;

std::expected<std::optional<StoredRecipient>, StoreError> MemoryRecipientStore::load_recipient(
    std::string_view recipient_key) {
  const std::shared_lock lock(shared_->lock);
  return shared_->tables.load(recipient_key);
}

// Checks the version, builds and packs the new version and its feed entry, then saves to the
// tables and pushes onto the history. An unknown recipient or a stale version is returned as an
// error before anything is changed.
std::expected<std::int64_t, StoreError> MemoryRecipientStore::save_version(
    MergedRecipient record, std::int64_t expected_version,
    std::optional<std::vector<ConflictNote>> notes, VersionChange change) {
  // The key is copied before the lock is taken: the record moves into the
  // version kept, and the notes and the error still need it.
  const std::string key = record.github_login;
  const std::scoped_lock lock(shared_->lock);
  detail::RecipientTables& tables = shared_->tables;
  auto& histories = shared_->histories;

  // The version replaced: the newest kept one, or, for a recipient whose
  // history has not started, the stored record alone.
  std::optional<RecipientVersion> previous;
  std::optional<MergedRecipient> untracked;
  const auto history = histories.find(key);
  if (history != histories.end()) {
    // back() relies on a history in the map having at least one version.
    previous = detail::unpack_version(history->second.versions.back().get());
  } else if (auto stored = tables.load(key)) {
    untracked = std::move(stored->record);
  }
  // Points into one of the two locals above, so it stays valid while the tables change below.
  const MergedRecipient* previous_record =
      previous ? &previous->record : (untracked ? &*untracked : nullptr);
  // Only a merge may create a recipient; an override or a revert needs one to act on.
  if (previous_record == nullptr && change.kind != ChangeKind::Merge) {
    return std::unexpected(recipient_not_found(key));
  }
  std::int64_t version = 1;
  try {
    // The tables compare the expected version and pick the next number. On a mismatch the error
    // carries the details for the conflict.
    const auto next = tables.next_version(key, expected_version);
    if (!next) {
      return std::unexpected(StoreError::version_conflict(key, next.error()));
    }
    version = *next;
  } catch (const std::overflow_error&) {
    return std::unexpected(version_limit_reached(key));
  }

  RecipientVersion kept{.version = version,
                        .saved_at = now(),
                        .actor = std::move(change.actor),
                        .kind = change.kind,
                        .record = std::move(record),
                        .conflict_notes = {},
                        .provenance = {},
                        .inputs = std::move(change.inputs)};
  // The record arrives with whatever number it had before, so it is stamped before it is compared
  // and packed.
  kept.record.version = version;
  // Notes that were passed in replace the old ones, even when the list is empty. Without them an
  // existing recipient keeps the notes the tables hold now, and a new one starts with none. They
  // are copied because the tables take the originals below.
  kept.conflict_notes = notes                        ? *notes
                        : previous_record != nullptr ? tables.notes(key)
                                                     : std::vector<ConflictNote>{};
  // For an untracked recipient the record is known but its provenance is not, so all fields are
  // marked as changed at this version.
  kept.provenance =
      next_provenance(previous_record, previous ? &previous->provenance : nullptr, kept.record,
                      change.sources, version, kept.actor, kept.saved_at);
  detail::PackedVersion packed = detail::pack_version(kept);

  // Everything that may throw comes before the save, so that a failure
  // leaves the store as it was.
  detail::FeedLog::Prepared feed_entry = shared_->feed.prepare({.kind = feed_entry_kind(kept.kind),
                                                                .login = key,
                                                                .version = version,
                                                                .actor = kept.actor,
                                                                .saved_at = kept.saved_at});
  // May rehash the map, so `history` from the lookup above must not be used after this point.
  auto [entry, created] = histories.try_emplace(key);
  History& target = entry->second;
  try {
    // Grown as push_back would grow it, but before the save, so that the
    // push below cannot throw.
    if (target.versions.size() == target.versions.capacity()) {
      // Doubles the capacity, starting at 4, so that repeated saves seldom reallocate.
      target.versions.reserve(std::max<std::size_t>(4, target.versions.capacity() * 2));
    }
    tables.save(kept.record, version, std::move(notes));
  } catch (...) {
    // A history made by this call is still empty, and leaving it would break the next save, which
    // reads its last version. One that existed before is untouched apart from its capacity.
    if (created) {
      histories.erase(entry);
    }
    throw;
  }
  // The first kept version need not be 1: an untracked recipient starts its history at the number
  // that follows the stored one.
  if (target.versions.empty()) {
    target.first = version;
  }
  target.versions.push_back(std::move(packed));
  const std::size_t limit = shared_->options.history_limit;
  // A limit of 0 keeps every version. With a limit of 3 and versions 1 to 4, one is dropped and
  // `first` becomes 2. The newest always survives, as the limit is at least 1 here.
  if (limit != 0 && target.versions.size() > limit) {
    const std::size_t dropped = target.versions.size() - limit;
    target.versions.erase(target.versions.begin(),
                          target.versions.begin() + static_cast<std::ptrdiff_t>(dropped));
    target.first += static_cast<std::int64_t>(dropped);
  }
  // Appended under the same lock as the save, so the feed follows the order in which saves took
  // effect.
  shared_->feed.append(std::move(feed_entry));
  return version;
}

// Lists newest first. An untracked recipient gives an empty list, while an unknown one is an
// error.
std::expected<std::vector<VersionSummary>, StoreError> MemoryRecipientStore::list_versions(
    std::string_view recipient_key, std::int64_t below_version, std::size_t limit) {
  const std::shared_lock lock(shared_->lock);
  const auto history = shared_->histories.find(recipient_key);
  if (history == shared_->histories.end()) {
    if (!shared_->tables.version(recipient_key)) {
      return std::unexpected(recipient_not_found(recipient_key));
    }
    return std::vector<VersionSummary>{};
  }
  const History& kept = history->second;
  std::vector<VersionSummary> listed;
  // Starts at the newest kept version below the bound. With versions 3 to 7 kept, a bound of 6 and
  // a limit of 2 list 5 and 4; a bound of 3 lists nothing.
  for (std::int64_t version = std::min(below_version - 1, kept.newest());
       version >= kept.first && listed.size() < limit; --version) {
    RecipientVersion found = detail::unpack_version(kept.find(version));
    listed.push_back(VersionSummary{.version = found.version,
                                    .saved_at = found.saved_at,
                                    .actor = std::move(found.actor),
                                    .kind = found.kind,
                                    .changed_fields = changed_fields(found.provenance)});
  }
  return listed;
}

// No version given means the newest. A missing recipient, an untracked one and a dropped version
// all give an empty optional, so callers that must tell them apart have to ask further.
std::expected<std::optional<RecipientVersion>, StoreError> MemoryRecipientStore::load_version(
    std::string_view recipient_key, std::optional<std::int64_t> version) {
  const std::shared_lock lock(shared_->lock);
  const auto history = shared_->histories.find(recipient_key);
  if (history == shared_->histories.end()) {
    return std::optional<RecipientVersion>{};
  }
  const History& kept = history->second;
  const std::byte* packed = kept.find(version.value_or(kept.newest()));
  if (packed == nullptr) {
    return std::optional<RecipientVersion>{};
  }
  return std::optional<RecipientVersion>{detail::unpack_version(packed)};
}

std::expected<void, StoreError> MemoryRecipientStore::erase_recipient(
    std::string_view recipient_key, std::int64_t expected_version, const WriteContext& context) {
  const std::scoped_lock lock(shared_->lock);
  auto& histories = shared_->histories;
  const auto history = histories.find(recipient_key);
  std::optional<std::int64_t> current;
  if (history != histories.end()) {
    // A tracked recipient is judged by its newest kept version, an untracked one by the number in
    // the tables.
    current = history->second.newest();
  } else {
    current = shared_->tables.version(recipient_key);
  }
  if (!current) {
    return std::unexpected(recipient_not_found(recipient_key));
  }
  if (*current != expected_version) {
    return std::unexpected(StoreError::version_conflict(
        recipient_key, {.expected_version = expected_version, .current_version = *current}));
  }
  // Prepared before anything is erased, so that a failure here leaves the recipient whole.
  detail::FeedLog::Prepared feed_entry = shared_->feed.prepare({.kind = FeedEntryKind::Erase,
                                                                .login = recipient_key,
                                                                .actor = context.actor,
                                                                .saved_at = now()});
  shared_->tables.erase(recipient_key);
  // The history goes with the recipient, so old versions cannot be loaded or reverted to
  // afterwards.
  if (history != histories.end()) {
    histories.erase(history);
  }
  shared_->feed.append(std::move(feed_entry));
  return {};
}

std::expected<void, StoreError> MemoryRecipientStore::store_conflict_notes(
    std::string_view recipient_key, std::vector<ConflictNote> notes) {
  const std::scoped_lock lock(shared_->lock);
  // Changes the current notes only: no version is made, no feed entry is written, and kept
  // versions retain the notes they were saved with. A later save that brings no notes picks these
  // up.
  shared_->tables.store_notes(recipient_key, std::move(notes));
  return {};
}

std::expected<std::vector<ConflictNote>, StoreError> MemoryRecipientStore::load_conflict_notes(
    std::string_view recipient_key) {
  const std::shared_lock lock(shared_->lock);
  return shared_->tables.notes(recipient_key);
}

std::expected<void, StoreError> MemoryRecipientStore::put_link(RecipientLink link,
                                                               const WriteContext& context) {
  const std::scoped_lock lock(shared_->lock);
  detail::FeedLog::Prepared feed_entry = shared_->feed.prepare({.kind = FeedEntryKind::Link,
                                                                .login = link.recipient_key,
                                                                .actor = context.actor,
                                                                .saved_at = now(),
                                                                .id = link.link_id});
  shared_->tables.put_link(link);
  shared_->feed.append(std::move(feed_entry));
  return {};
}

std::expected<void, StoreError> MemoryRecipientStore::put_item(LinkedItem item,
                                                               const WriteContext& context) {
  const std::scoped_lock lock(shared_->lock);
  // An item names its link but not its recipient, so the login for the feed is looked up through
  // the link.
  detail::FeedLog::Prepared feed_entry =
      shared_->feed.prepare({.kind = FeedEntryKind::Item,
                             .login = shared_->tables.link_recipient(item.link_id),
                             .actor = context.actor,
                             .saved_at = now(),
                             .id = item.item_id});
  shared_->tables.put_item(item);
  shared_->feed.append(std::move(feed_entry));
  return {};
}

// Returns false, and writes nothing to the feed, when there is no such link.
std::expected<bool, StoreError> MemoryRecipientStore::remove_link(std::string_view link_id,
                                                                  const WriteContext& context) {
  const std::scoped_lock lock(shared_->lock);
  const std::optional<std::string_view> recipient = shared_->tables.link_recipient(link_id);
  if (!recipient) {
    return false;
  }
  // The recipient is found through the link itself, so the entry has to be prepared before the
  // link is removed. It has the same kind as the one put_link writes.
  detail::FeedLog::Prepared feed_entry = shared_->feed.prepare({.kind = FeedEntryKind::Link,
                                                                .login = recipient,
                                                                .actor = context.actor,
                                                                .saved_at = now(),
                                                                .id = link_id});
  (void)shared_->tables.remove_link(link_id);
  shared_->feed.append(std::move(feed_entry));
  return true;
}

std::expected<bool, StoreError> MemoryRecipientStore::remove_item(std::string_view item_id,
                                                                  const WriteContext& context) {
  const std::scoped_lock lock(shared_->lock);
  const std::optional<std::string_view> link = shared_->tables.item_link(item_id);
  if (!link) {
    return false;
  }
  // Goes from item to link to recipient, which works only while the item is still in the tables.
  detail::FeedLog::Prepared feed_entry =
      shared_->feed.prepare({.kind = FeedEntryKind::Item,
                             .login = shared_->tables.link_recipient(*link),
                             .actor = context.actor,
                             .saved_at = now(),
                             .id = item_id});
  (void)shared_->tables.remove_item(item_id);
  shared_->feed.append(std::move(feed_entry));
  return true;
}

std::expected<FeedPage, StoreError> MemoryRecipientStore::read_changes(
    std::optional<FeedPosition> after, std::size_t limit) {
  const std::shared_lock lock(shared_->lock);
  return shared_->feed.read(after, limit);
}

std::expected<FeedPosition, StoreError> MemoryRecipientStore::feed_head() {
  const std::shared_lock lock(shared_->lock);
  return shared_->feed.head();
}

// Drawn once when the store is constructed, so it is read without the lock.
FeedIdentity MemoryRecipientStore::feed_identity() const noexcept {
  return feed_identity_;
}

// Nothing outside the process has to be reached, so this always succeeds.
std::expected<void, StoreError> MemoryRecipientStore::ping() {
  return {};
}

}  // namespace service
