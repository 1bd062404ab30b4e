// Fuzzes the recipient store with sequences of operations decoded from the
// fuzzer's bytes, run both on a RecipientRepository and on the plain
// reference store of the tests. Every answer of the store must match the
// model's; where the store leaves an order open (the links and items of a
// load, and so the primary link of a snapshot) any order is accepted. The
// writes also go to a MemoryRecipientStore, whose change feed must hold one
// entry per accepted write, in order, naming what the model says it wrote.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/api/recipients.hpp"
#include "service/db/repository.hpp"
#include "service/store/memory_store.hpp"
#include "service/sync/merge.hpp"
#include "support/byte_reader.hpp"
#include "support/decode_record.hpp"
#include "support/pools.hpp"
#include "support/reference_store.hpp"
#include "support/require.hpp"

namespace {

using namespace service;
using fuzzing::ByteReader;
using fuzzing::kIds;
using fuzzing::kKeys;
using fuzzing::require;

using SaveOutcome = std::expected<std::int64_t, VersionConflict>;

// What the store must hold: the plain reference store.
using Model = support::ReferenceStore;

// Picks the version inside the record, independently of the version the save quotes, so the two
// often disagree. The extremes get cases of their own because raw bytes would rarely hit them.
std::int64_t decode_carried_version(ByteReader& reader) {
  switch (reader.byte() % 4) {
    case 0: return 0;
    case 1: return std::numeric_limits<std::int64_t>::max();
    case 2: return std::numeric_limits<std::int64_t>::min();
    default: return reader.int64();
  }
}

// Mostly versions near the stored one, so that saves are accepted as often
// as refused; the extremes and raw values otherwise.
std::int64_t decode_expected_version(ByteReader& reader, const Model& model, std::string_view key) {
  // Taken from the model, so a wrong version in the store under test cannot steer the choice.
  const std::int64_t current = model.version_of(key);
  switch (reader.byte() % 8) {
    case 0: return 0;
    case 1: return -1;
    case 2: return std::numeric_limits<std::int64_t>::min();
    case 3: return std::numeric_limits<std::int64_t>::max();
    case 4: return current + 1;
    case 5: return current - 1;
    case 6: return reader.int64();
    default: return current;
  }
}

// Links, items and notes field by field: lists of up to 2 entries, the
// stamps as raw integers.
template <typename Record>
Record decode(ByteReader& reader) {
  // Both callbacks ignore the field name they are given. The integer one draws from the same
  // reader, so all fields consume a single stream of bytes.
  return fuzzing::decode_record<Record>(
      reader, fuzzing::FieldDecoding{
                  .list_entries = [](std::string_view) -> std::size_t { return 2; },
                  .integer = [&reader](std::string_view) { return reader.int64(); },
              });
}

// Gives zero to two notes (a byte of 5 gives two), so storing an empty list is tried as well.
std::vector<ConflictNote> decode_notes(ByteReader& reader) {
  std::vector<ConflictNote> notes(reader.byte() % 3);
  for (ConflictNote& note : notes) {
    note = decode<ConflictNote>(reader);
  }
  return notes;
}

// Sorts a copy, so the caller's list keeps its order. The key is a projection, such as a pointer
// to the id member.
template <typename Value, typename Key>
std::vector<Value> sorted_by(std::vector<Value> values, Key key) {
  std::ranges::sort(values, {}, key);
  return values;
}

std::vector<std::string> sorted(std::vector<std::string> texts) {
  std::ranges::sort(texts);
  return texts;
}

// Keeps the order of the items. Without a link id it takes the label of every item, otherwise only
// those of items on that link.
std::vector<std::string> labels_of(const std::vector<LinkedItem>& items,
                                   const std::optional<std::string>& link_id = std::nullopt) {
  std::vector<std::string> labels;
  for (const LinkedItem& item : items) {
    if (!link_id || item.link_id == *link_id) {
      labels.push_back(item.label);
    }
  }
  return labels;
}

// Compares everything kept under one key. It also serves for keys that were never saved, where
// both sides must find no record.
void check_load(const RecipientRepository& store, const Model& model, std::string_view key) {
  const std::optional<StoredRecipient> expected = model.load_recipient(key);
  const std::optional<StoredRecipient> actual = store.load_recipient(key);
  require(actual.has_value() == expected.has_value(), "a record is found exactly when saved");
  if (actual && expected) {
    require(actual->record == expected->record, "the loaded record is the last accepted one");
    // Only the store's links are sorted, because their order is open. The model's list is compared
    // as it stands, so it has to come ordered by id; the same goes for the items below.
    require(sorted_by(actual->links, &RecipientLink::link_id) == expected->links,
            "the loaded links are the recipient's");
    require(sorted_by(actual->items, &LinkedItem::item_id) == expected->items,
            "the loaded items are the active items of the recipient's links");
  }
  // Stands outside the condition above, so notes are compared even under a key that has no record.
  // Their order counts.
  require(store.load_conflict_notes(key) == model.load_conflict_notes(key),
          "the kept notes are the last stored list");
}

// The fields that follow from the primary link, for one candidate link.
bool primary_link_matches(const RecipientSnapshot& snapshot, const RecipientLink& link,
                          const std::vector<LinkedItem>& items) {
  // A primary link without a preferred value is not named by id, although its item labels are
  // still expected below.
  const std::optional<std::string> id =
      link.preferred_value ? std::optional<std::string>(link.link_id) : std::nullopt;
  return snapshot.preferred_value == link.preferred_value &&
         snapshot.primary_preferred_value == link.preferred_value &&
         snapshot.primary_link_id == id &&
         sorted(snapshot.primary_link_item_labels) == sorted(labels_of(items, link.link_id));
}

// Narrows the links to those the snapshot may have chosen. With link A lacking a preferred value
// and link B having one, only B will do; if both lack one, either is accepted.
void check_primary_link(const RecipientSnapshot& snapshot, const StoredRecipient& loaded) {
  std::vector<RecipientLink> candidates;
  std::ranges::copy_if(loaded.links, std::back_inserter(candidates),
                       [](const RecipientLink& link) { return link.preferred_value.has_value(); });
  if (candidates.empty()) {
    candidates = loaded.links;
  }
  if (candidates.empty()) {
    require(!snapshot.preferred_value && !snapshot.primary_preferred_value &&
                !snapshot.primary_link_id && snapshot.primary_link_item_labels.empty(),
            "a recipient without links has no primary link");
    return;
  }
  // One candidate has to explain all the fields together; a mixture of two links does not pass.
  require(std::ranges::any_of(candidates,
                              [&](const RecipientLink& link) {
                                return primary_link_matches(snapshot, link, loaded.items);
                              }),
          "the primary link is a link with a preferred value, else any link");
}

// Several links may have an extra value, but the snapshot shows just one. With "x" and "y" on two
// links, either is accepted.
void check_extra_values(const RecipientSnapshot& snapshot, const StoredRecipient& loaded) {
  std::vector<std::string> extra;
  for (const RecipientLink& link : loaded.links) {
    if (link.extra_value) {
      extra.push_back(*link.extra_value);
    }
  }
  if (extra.empty()) {
    require(snapshot.extra_values.empty(), "no extra value without a link that has one");
    return;
  }
  require(snapshot.extra_values.size() == 1, "one extra value when a link has one");
  const ExtraValueEntry& entry = snapshot.extra_values.front();
  require(entry.name.empty() && !entry.comment, "an extra value has no name and no comment");
  require(std::ranges::find(extra, entry.value) != extra.end(),
          "the extra value is that of a link");
}

// Takes the snapshot from the store and the expected data from the model, so an error in loading
// shows up here too.
void check_snapshot(const RecipientRepository& store, const Model& model, std::string_view key) {
  const auto answer = get_recipient_snapshot(store, key);
  const std::optional<StoredRecipient> loaded = model.load_recipient(key);
  // Without a record the answer must be an error, and nothing further can be compared.
  if (!loaded) {
    require(!answer.has_value(), "no snapshot without a record");
    require(answer.error().kind() == ServiceError::Kind::NotFound, "a missing record is NotFound");
    require(answer.error().message() == "recipient " + std::string(key) + " not found",
            "the NotFound message names the key as given");
    return;
  }
  require(answer.has_value(), "a saved record has a snapshot");
  const RecipientSnapshot& snapshot = *answer;
  const MergedRecipient& record = loaded->record;
  require(snapshot.github_login == record.github_login &&
              snapshot.discord_username == record.discord_username &&
              snapshot.profile_text_1 == record.profile_text_1 &&
              snapshot.shopify_customer_id == record.shopify_customer_id &&
              snapshot.shopify_order_id == record.shopify_order_id &&
              snapshot.missing_fields == record.missing_fields,
          "the snapshot copies the record's fields");
  require(snapshot.display_name == record.discord_username.value_or(record.github_login),
          "the display name is the Discord user name, else the login");
  require(!snapshot.reserved_text_1 && !snapshot.reserved_text_2, "the reserved texts are absent");
  require(snapshot.discrepancy_warning == record.discrepancy.detected &&
              snapshot.discrepancy_message == record.discrepancy.message,
          "the discrepancy is copied, not recomputed");
  // The match is on the whole entry, so "Stale" or "stale data" does not count. A stale snapshot
  // is therefore also incomplete.
  require(snapshot.stale ==
              (std::ranges::find(record.missing_fields, "stale") != record.missing_fields.end()),
          "stale means an entry is exactly \"stale\"");
  require(snapshot.incomplete == !record.missing_fields.empty(), "incomplete means missing fields");
  require(
      snapshot.link_count == loaded->links.size() && snapshot.item_count == loaded->items.size(),
      "the counts are those of the loaded links and items");
  require(sorted(snapshot.item_labels) == sorted(labels_of(loaded->items)),
          "the item labels are those of the loaded items");
  // Compared unsorted: whatever order the labels come in, both lists must share it.
  require(snapshot.linked_item_labels == snapshot.item_labels,
          "both lists of item labels are equal");
  check_primary_link(snapshot, *loaded);
  check_extra_values(snapshot, *loaded);
}

// Covers the pool of keys, whether saved or not, and the keys the model reports. A key in both
// lists is merely checked twice.
void check_everything(const RecipientRepository& store, const Model& model) {
  std::vector<std::string> keys(kKeys.begin(), kKeys.end());
  std::ranges::move(model.recipient_keys(), std::back_inserter(keys));
  for (const std::string& key : keys) {
    check_load(store, model, key);
    check_snapshot(store, model, key);
  }
}

// The shared store the writes also go to, and the feed it must have: each
// accepted write's kind, login, version and id, in order; and the links and
// items kept, to know whom an item entry names.
struct FeedCheck {
  MemoryRecipientStore store;
  // Entries here keep the default position and time, which is why check() resets both in the
  // entries it reads.
  std::vector<FeedEntry> expected;
  // Link id to recipient key, for links now kept. The transparent comparison allows a lookup by
  // string_view.
  std::map<std::string, std::string, std::less<>> link_recipients;
  // Item id to link id, so that the removal of an item, which gives only its id, can still be
  // traced to a recipient.
  std::map<std::string, std::string, std::less<>> item_links;

  // An unknown or removed link gives an empty login, and that is what the feed entry of an item on
  // such a link must hold.
  [[nodiscard]] std::string recipient_of_link(std::string_view link_id) const {
    const auto found = link_recipients.find(link_id);
    return found == link_recipients.end() ? std::string{} : found->second;
  }
  // Must be called right after an accepted write, since the order of the calls is the order the
  // feed is held to. The id is ignored for a merge, which is named by its login and version.
  void expect(FeedEntryKind kind, std::string login, std::optional<std::int64_t> version,
              std::string_view id) {
    FeedEntry entry{.kind = kind, .login = std::move(login), .version = version};
    if (kind == FeedEntryKind::Link) {
      entry.link_id.emplace(id);
    } else if (kind == FeedEntryKind::Item) {
      entry.item_id.emplace(id);
    }
    expected.push_back(std::move(entry));
  }
  // The whole feed, read in pages, against the expected entries.
  void check() {
    // Collects the entries of all pages, and its size also tells which position must come next.
    std::vector<FeedEntry> read;
    std::optional<FeedPosition> after;
    for (;;) {
      // Small pages make any feed longer than seven entries cross a page boundary, which tests the
      // position handed on as well.
      auto page = store.read_changes(after, 7);
      require(page.has_value(), "the feed reads from its every position");
      if (page->entries.empty()) {
        break;
      }
      for (FeedEntry& entry : page->entries) {
        // Counts across pages: the first entry of the second page must have position 8. This has
        // to be checked before the position is reset.
        require(entry.position == read.size() + 1, "positions run from 1 without a gap");
        entry.position = 0;
        entry.saved_at = {};
        read.push_back(std::move(entry));
      }
      // Continues behind the last entry read; a position that did not advance would repeat entries
      // and fail the check above.
      after = page->next;
    }
    require(read == expected, "the feed holds one entry per accepted write, in order");
    // Also holds for a feed without writes, whose head must be 0.
    require(store.feed_head() == expected.size(), "the head is the newest entry");
  }
};

enum class Operation : std::uint8_t {
  Save,
  PutLink,
  PutItem,
  RemoveLink,
  RemoveItem,
  StoreNotes,
  Load,
  Snapshot,
  // Not an operation but the number of them, used as the modulus when decoding. New operations
  // belong before it.
  Count,
};

// Bounds the work for one input; bytes left over after this many operations are ignored.
constexpr std::size_t kMaxOperations = 256;

// Applies one decoded operation to the store, the model and the shared store, and compares their
// answers at once, so a failure points at the operation that caused it.
void run_operation(ByteReader& reader, RecipientRepository& store, Model& model, FeedCheck& feed) {
  // The checks go through a const view, so they can use only the store's const methods.
  const RecipientRepository& reader_view = store;
  // The remainder keeps the value below Count: with eight operations, a byte of 10 gives 2, which
  // is PutItem.
  switch (static_cast<Operation>(reader.byte() % static_cast<std::uint8_t>(Operation::Count))) {
    case Operation::Save: {
      MergedRecipient record =
          fuzzing::decode_merged_recipient(reader, decode_carried_version(reader));
      // Copied now, because the record is moved into the model before the key is last used.
      const std::string key = record.github_login;
      const std::int64_t expected_version = decode_expected_version(reader, model, key);
      // Both stores get the record as it is; only the model, which comes last, may take it over.
      const SaveOutcome actual = store.save_recipient(record, expected_version);
      const auto shared = feed.store.save_recipient(record, expected_version, std::nullopt);
      const SaveOutcome expected = model.save_recipient(std::move(record), expected_version);
      require(actual == expected, "the save's outcome is the model's");
      // Compares only success or refusal here; the version the shared store gave is checked later
      // through its feed.
      require(shared.has_value() == expected.has_value(), "the shared store saves alike");
      // A refused save must leave no entry in the feed.
      if (expected) {
        feed.expect(FeedEntryKind::Merge, key, *expected, "");
      }
      check_load(reader_view, model, key);
      break;
    }
    case Operation::PutLink: {
      auto link = decode<RecipientLink>(reader);
      const std::string key = link.recipient_key;
      store.put_link(link);
      require(feed.store.put_link(link).has_value(), "the shared store keeps links");
      feed.expect(FeedEntryKind::Link, key, std::nullopt, link.link_id);
      // Putting a link again under another recipient replaces the old owner, so later entries name
      // the new one.
      feed.link_recipients[link.link_id] = key;
      model.put_link(std::move(link));
      check_load(reader_view, model, key);
      break;
    }
    case Operation::PutItem: {
      auto item = decode<LinkedItem>(reader);
      store.put_item(item);
      require(feed.store.put_item(item).has_value(), "the shared store keeps items");
      // The recipient is looked up at the time of the write. Moving the link afterwards does not
      // change this entry.
      feed.expect(FeedEntryKind::Item, feed.recipient_of_link(item.link_id), std::nullopt,
                  item.item_id);
      feed.item_links[item.item_id] = item.link_id;
      model.put_item(std::move(item));
      break;
    }
    case Operation::RemoveLink: {
      const std::string id = reader.text(kIds);
      // The model says whether the id was kept, and both stores have to agree. Removing an unknown
      // id is a normal case that returns false.
      const bool removed = model.remove_link(id);
      require(store.remove_link(id) == removed, "a link is removed exactly when kept");
      require(feed.store.remove_link(id) == removed, "the shared store removes links alike");
      if (removed) {
        // Has to come before the erase, after which the login would be looked up as empty.
        feed.expect(FeedEntryKind::Link, feed.recipient_of_link(id), std::nullopt, id);
        feed.link_recipients.erase(id);
      }
      break;
    }
    case Operation::RemoveItem: {
      const std::string id = reader.text(kIds);
      const bool removed = model.remove_item(id);
      require(store.remove_item(id) == removed, "an item is removed exactly when kept");
      require(feed.store.remove_item(id) == removed, "the shared store removes items alike");
      if (removed) {
        const auto link = feed.item_links.find(id);
        require(link != feed.item_links.end(), "a removed item was kept");
        // Uses the link noted when the item was last put, and has to run before the erase makes
        // the iterator invalid.
        feed.expect(FeedEntryKind::Item, feed.recipient_of_link(link->second), std::nullopt, id);
        feed.item_links.erase(link);
      }
      break;
    }
    case Operation::StoreNotes: {
      // Notes may be stored under a key without a record. They add no entry to the feed, so none
      // is expected here.
      const std::string key = reader.text(kKeys);
      std::vector<ConflictNote> notes = decode_notes(reader);
      store.store_conflict_notes(key, notes);
      require(feed.store.store_conflict_notes(key, notes).has_value(),
              "the shared store keeps notes");
      model.store_conflict_notes(key, std::move(notes));
      check_load(reader_view, model, key);
      break;
    }
    case Operation::Load: check_load(reader_view, model, reader.text(kKeys)); break;
    case Operation::Snapshot: check_snapshot(reader_view, model, reader.text(kKeys)); break;
    // Cannot be reached through the remainder above; it is listed so that the switch names every
    // enumerator.
    case Operation::Count: break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader reader(std::span<const std::uint8_t>(data, size));
  RecipientRepository store;
  Model model;
  FeedCheck feed;
  // Each operation reads at least the byte that selects it.
  for (std::size_t done = 0; done < kMaxOperations && !reader.empty(); ++done) {
    run_operation(reader, store, model, feed);
  }
  // Puts and removals of items, and removals of links, are not followed by a load of the
  // recipient, so their effect may show only here.
  check_everything(store, model);
  feed.check();
  return 0;
}
