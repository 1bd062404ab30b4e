// ForwardingStore, the base of every store decorator: each of the store's
// operations reaches the inner store with its arguments and comes back with
// the inner store's answer, errors included; a decorator that overrides one
// operation leaves every other one forwarded.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/service.hpp"
#include "support/builders.hpp"
#include "support/printers.hpp"

namespace service {
namespace {

using ::testing::Contains;

// What every case starts from: "octocat" at version 1 with one note, one
// link and one active item of that link.
void seed_octocat(MemoryRecipientStore& store) {
  // The three writes here matter beyond the data: saving over nothing quotes version 0 and yields
  // 1, and together they put the feed head at 3, a number the read_changes and feed_head cases
  // rely on. One more write here would break both.
  ASSERT_EQ(
      store.save_recipient(support::stored_octocat("octo", std::nullopt, 0), 0,
                           std::vector<ConflictNote>{{.recipient = "octocat", .message = "kept"}}),
      1);
  // Each ASSERT leaves only this helper when it fails, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  ASSERT_TRUE(store.put_link({.link_id = "l1", .recipient_key = "octocat"}));
  ASSERT_TRUE(store.put_item({.item_id = "i1", .link_id = "l1", .label = "one", .active = true}));
}

// The newest entry of `store`'s change feed.
FeedEntry newest_entry(RecipientStore& store) {
  // One page is read without a starting position, so its last entry is the newest only while the
  // whole feed fits into feed_page_limit entries. The cases here add just a few to the seed's
  // three.
  auto page = store.read_changes(std::nullopt, feed_page_limit);
  // A function that returns a value can't use ASSERT, so the failure is recorded here and the next
  // line still has to cope with a missing or empty page.
  EXPECT_TRUE(page.has_value() && !page->entries.empty()) << "the feed is empty";
  return page.has_value() && !page->entries.empty() ? page->entries.back() : FeedEntry{};
}

// A change of kind `Override` by `actor`, every field's source `None`.
VersionChange override_by(std::string actor) {
  VersionChange change{.kind = ChangeKind::Override, .actor = std::move(actor)};
  change.sources.fill(FieldSource::None);
  return change;
}

// One of the store's operations, called through `outer` (a store forwarding
// to `inner`, which `seed_octocat` filled): fails the test unless the call
// reached `inner` with its arguments and came back with `inner`'s answer.
struct Operation {
  const char* name = "";
  // A plain function pointer is enough because the lambdas below capture nothing. They return
  // void, so a failed ASSERT inside one ends that operation's check and the calling loop goes on
  // to the next.
  void (*check)(RecipientStore& outer, MemoryRecipientStore& inner) = nullptr;
};

// Every operation of `RecipientStore`, each checked by what it answers and
// by what it leaves in the inner store; a refusal comes back as it was.
std::vector<Operation> every_operation() {
  return {
      {"load_recipient",
       [](RecipientStore& outer, MemoryRecipientStore& inner) {
         const auto loaded = outer.load_recipient("octocat");
         // Proves a real hit before the comparison; otherwise two equal errors or two empty
         // answers would pass as agreement.
         ASSERT_TRUE(loaded.has_value() && loaded->has_value());
         EXPECT_EQ(loaded, inner.load_recipient("octocat"));
         EXPECT_EQ(outer.load_recipient("nobody"), inner.load_recipient("nobody"));
       }},
      {"save_version",
       [](RecipientStore& outer, MemoryRecipientStore& inner) {
         // The quoted version 1 is the seeded one, so the save is accepted and answers 2. The
         // username, note and actor all differ from the seed, so an argument dropped on the way
         // shows up in the checks below.
         EXPECT_EQ(outer.save_version(support::stored_octocat("renamed", std::nullopt, 1), 1,
                                      std::vector<ConflictNote>{{.message = "new"}},
                                      override_by("forwarded")),
                   2);
         const auto saved = inner.load_version("octocat", std::nullopt);
         ASSERT_TRUE(saved.has_value() && saved->has_value());
         EXPECT_EQ((*saved)->version, 2);
         EXPECT_EQ((*saved)->actor, "forwarded");
         EXPECT_EQ((*saved)->kind, ChangeKind::Override);
         EXPECT_EQ((*saved)->record.discord_username, "renamed");
         // The new list replaces the seeded note "kept" rather than being added to it.
         EXPECT_EQ(inner.load_conflict_notes("octocat"),
                   (std::vector<ConflictNote>{{.message = "new"}}));
         // The save above moved the record to version 2, so quoting 1 again is stale. The refusal
         // must carry both numbers, expected 1 and current 2, unchanged through the outer store.
         EXPECT_EQ(outer.save_version(support::stored_octocat("late", std::nullopt, 1), 1,
                                      std::nullopt, override_by("late")),
                   std::unexpected(StoreError::version_conflict(
                       "octocat", {.expected_version = 1, .current_version = 2})));
       }},
      {"list_versions",
       [](RecipientStore& outer, MemoryRecipientStore& inner) {
         // Written straight to the inner store, so that there are two versions and the limit below
         // has something to cut off.
         ASSERT_EQ(inner.save_recipient(support::stored_octocat("second", std::nullopt, 1), 1,
                                        std::nullopt),
                   2);
         // The bound 3 lies above both versions and the limit 1 keeps the newer, version 2. Were
         // the two numbers swapped in forwarding, a bound of 1 could not yield version 2.
         const auto listed = outer.list_versions("octocat", 3, 1);
         ASSERT_TRUE(listed.has_value());
         ASSERT_EQ(listed->size(), 1U);
         EXPECT_EQ(listed->front().version, 2);
         EXPECT_EQ(listed, inner.list_versions("octocat", 3, 1));
         EXPECT_EQ(outer.list_versions("octocat", 2, 10), inner.list_versions("octocat", 2, 10));
         // Listing an unknown recipient is an error, unlike load_version below, which answers a
         // version that does not exist with an empty value.
         EXPECT_EQ(outer.list_versions("nobody", 2, 10),
                   std::unexpected(recipient_not_found("nobody")));
       }},
      {"load_version",
       [](RecipientStore& outer, MemoryRecipientStore& inner) {
         const auto loaded = outer.load_version("octocat", 1);
         const auto direct = inner.load_version("octocat", 1);
         ASSERT_TRUE(loaded.has_value() && loaded->has_value());
         ASSERT_TRUE(direct.has_value() && direct->has_value());
         EXPECT_EQ((*loaded)->version, 1);
         EXPECT_EQ((*loaded)->saved_at, (*direct)->saved_at);
         EXPECT_EQ((*loaded)->record, (*direct)->record);
         EXPECT_EQ((*loaded)->conflict_notes, (*direct)->conflict_notes);
         EXPECT_EQ((*loaded)->provenance, (*direct)->provenance);
         // Only version 1 exists, so asking for 5 succeeds with nothing in it; the outer store
         // must not turn that into an error.
         const auto missing = outer.load_version("octocat", 5);
         ASSERT_TRUE(missing.has_value());
         EXPECT_FALSE(missing->has_value());
       }},
      {"erase_recipient",
       [](RecipientStore& outer, MemoryRecipientStore& inner) {
         // The refusal has to be tried before the real erase, while version 1 is still there to be
         // reported as current.
         EXPECT_EQ(outer.erase_recipient("octocat", 7),
                   std::unexpected(StoreError::version_conflict(
                       "octocat", {.expected_version = 7, .current_version = 1})));
         EXPECT_TRUE(outer.erase_recipient("octocat", 1, {.actor = "eraser"}));
         // Equal only if the load succeeded and found nothing; a failed load would not compare
         // equal to nullopt.
         EXPECT_EQ(inner.load_recipient("octocat"), std::nullopt);
         // The record is gone, so the feed entry is where the actor passed in the write context
         // can still be seen.
         const FeedEntry erased = newest_entry(inner);
         EXPECT_EQ(erased.kind, FeedEntryKind::Erase);
         EXPECT_EQ(erased.actor, "eraser");
       }},
      {"store_conflict_notes",
       [](RecipientStore& outer, MemoryRecipientStore& inner) {
         const std::vector<ConflictNote> notes{{.recipient = "octocat", .message = "replaced"}};
         EXPECT_TRUE(outer.store_conflict_notes("octocat", notes));
         EXPECT_EQ(inner.load_conflict_notes("octocat"), notes);
       }},
      {"load_conflict_notes",
       [](RecipientStore& outer, MemoryRecipientStore& inner) {
         const auto notes = outer.load_conflict_notes("octocat");
         ASSERT_TRUE(notes.has_value());
         EXPECT_EQ(notes->size(), 1U);
         EXPECT_EQ(notes, inner.load_conflict_notes("octocat"));
       }},
      {"put_link",
       [](RecipientStore& outer, MemoryRecipientStore& inner) {
         const RecipientLink link{.link_id = "l2", .recipient_key = "octocat", .labels = {"x"}};
         EXPECT_TRUE(outer.put_link(link, {.actor = "linker"}));
         const auto loaded = inner.load_recipient("octocat");
         ASSERT_TRUE(loaded.has_value() && loaded->has_value());
         EXPECT_EQ((*loaded)->links.size(), 2U);
         // Contains looks for the whole link, labels included, without depending on the order in
         // which the store returns links.
         EXPECT_THAT((*loaded)->links, Contains(link));
         EXPECT_EQ(newest_entry(inner).actor, "linker");
       }},
      {"put_item",
       [](RecipientStore& outer, MemoryRecipientStore& inner) {
         const LinkedItem item{.item_id = "i2", .link_id = "l1", .label = "two", .active = true};
         EXPECT_TRUE(outer.put_item(item, {.actor = "itemiser"}));
         const auto loaded = inner.load_recipient("octocat");
         ASSERT_TRUE(loaded.has_value() && loaded->has_value());
         EXPECT_EQ((*loaded)->items.size(), 2U);
         EXPECT_THAT((*loaded)->items, Contains(item));
         EXPECT_EQ(newest_entry(inner).item_id, "i2");
         EXPECT_EQ(newest_entry(inner).actor, "itemiser");
       }},
      {"remove_link",
       [](RecipientStore& outer, MemoryRecipientStore& inner) {
         EXPECT_EQ(outer.remove_link("l1", {.actor = "unlinker"}), true);
         // Removing a link that is already gone answers false, not an error.
         EXPECT_EQ(outer.remove_link("l1"), false);
         const auto loaded = inner.load_recipient("octocat");
         ASSERT_TRUE(loaded.has_value() && loaded->has_value());
         EXPECT_TRUE((*loaded)->links.empty());
         // Still the first call's actor: the second removal, made without that context, changed
         // nothing and added no feed entry of its own.
         EXPECT_EQ(newest_entry(inner).actor, "unlinker");
       }},
      {"remove_item",
       [](RecipientStore& outer, MemoryRecipientStore& inner) {
         EXPECT_EQ(outer.remove_item("i1", {.actor = "unitemiser"}), true);
         EXPECT_EQ(outer.remove_item("i1"), false);
         const auto loaded = inner.load_recipient("octocat");
         ASSERT_TRUE(loaded.has_value() && loaded->has_value());
         EXPECT_TRUE((*loaded)->items.empty());
         EXPECT_EQ(newest_entry(inner).actor, "unitemiser");
       }},
      {"read_changes",
       [](RecipientStore& outer, MemoryRecipientStore& inner) {
         // Reading after position 1 skips the seed's save and leaves two entries, the link at 2
         // and the item at 3.
         const auto page = outer.read_changes(1, 10);
         ASSERT_TRUE(page.has_value());
         EXPECT_EQ(page->entries.size(), 2U);
         EXPECT_EQ(page, inner.read_changes(1, 10));
         // Position 100 lies past the head, so the answer is an error naming both the position
         // asked for and the head, 3.
         EXPECT_EQ(outer.read_changes(100, 10),
                   std::unexpected(StoreError::position_ahead(100, 3)));
       }},
      {"feed_head",
       [](RecipientStore& outer, MemoryRecipientStore& inner) {
         EXPECT_EQ(outer.feed_head(), 3U);
         EXPECT_EQ(outer.feed_head(), inner.feed_head());
       }},
      {"ping",
       [](RecipientStore& outer, MemoryRecipientStore& inner) {
         EXPECT_TRUE(outer.ping());
         EXPECT_EQ(outer.ping(), inner.ping());
       }},
  };
}

TEST(ForwardingStore, PassesEveryOperationToTheInnerStore) {
  for (const Operation& operation : every_operation()) {
    SCOPED_TRACE(operation.name);
    // A fresh store for each operation, because the checks count versions and feed positions from
    // the seed and several of them delete what it holds. It is declared before the outer store, so
    // it outlives it.
    MemoryRecipientStore inner;
    ASSERT_NO_FATAL_FAILURE(seed_octocat(inner));
    ForwardingStore outer(inner);
    operation.check(outer, inner);
  }
}

// A decorator that cares about one operation only: it refuses `ping`.
class RefusesPing final : public ForwardingStore {
 public:
  using ForwardingStore::ForwardingStore;

  // Answers without calling the base class, so the inner store's ping is never reached through
  // this decorator.
  std::expected<void, StoreError> ping() override {
    return std::unexpected(StoreError(StoreError::Code::Unavailable, "refused by the decorator"));
  }
};

TEST(ForwardingStore, ADecoratorOverridingOneOperationLeavesTheOthersForwarded) {
  for (const Operation& operation : every_operation()) {
    // The view compares the characters; comparing the bare pointer with the literal would compare
    // addresses. Ping is left out because its check expects success, and it is tested separately
    // after the loop.
    if (std::string_view(operation.name) == "ping") {
      continue;
    }
    SCOPED_TRACE(operation.name);
    MemoryRecipientStore inner;
    ASSERT_NO_FATAL_FAILURE(seed_octocat(inner));
    RefusesPing outer(inner);
    operation.check(outer, inner);
  }
  MemoryRecipientStore inner;
  RefusesPing outer(inner);
  EXPECT_EQ(outer.ping(),
            std::unexpected(StoreError(StoreError::Code::Unavailable, "refused by the decorator")));
  // The inner store itself still answers, so the refusal above came from the decorator alone.
  EXPECT_TRUE(inner.ping());
}

}  // namespace
}  // namespace service
