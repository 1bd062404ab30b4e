/*
 * Checks the RecipientRepository rules directly: versioned saves, conflict notes, and links with
 * their items. A save quotes the version it expects; the store accepts it for a new key or a
 * matching version, sets the new version itself, and otherwise returns a VersionConflict. Loading
 * a recipient starts from its record, collects the links naming its key, and adds the active items
 * of those links. Notes are stored and loaded separately under the same key.
 */
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/builders.hpp"
#include "support/printers.hpp"
#include "service/service.hpp"

namespace service {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using unit::differs_note;
using unit::override_note;

// The two ends of the version type, quoted as expected versions so that the check must hold over
// the full range, including where adding or subtracting one would overflow.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The order id tells successive saves of one login apart. The version is what the caller's record
// carries, which the store must ignore in favour of its own count.
MergedRecipient record_of(std::string login, std::optional<std::string> order_id = "o1",
                          std::int64_t version = 0) {
  return MergedRecipient{
      .github_login = std::move(login),
      .github_id = "gh-1",
      .shopify_customer_id = "shop-1",
      .shopify_order_id = std::move(order_id),
      .discord_username = "octo",
      .missing_fields = {"shopify_customer_id"},
      .version = version,
  };
}

// `record` as the store keeps it after `version` accepted saves.
MergedRecipient stored_as(MergedRecipient record, std::int64_t version) {
  record.version = version;
  return record;
}

// Each test gets a new fixture and so an empty store; RecipientLinksTest builds on it with
// prepared data.
class RecipientRepositoryTest : public ::testing::Test {
 protected:
  RecipientRepository store;
};

// Unknown keys, the empty one included, give an absent recipient and an empty note list rather
// than an error.
TEST_F(RecipientRepositoryTest, NewStoreHoldsNothing) {
  for (const char* key : {"octocat", "", "gh-1"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(store.load_recipient(key), std::nullopt);
    EXPECT_THAT(store.load_conflict_notes(key), IsEmpty());
  }
}

// For a key not stored yet the quoted version is not checked, and neither the quoted number nor
// the carried 42 affects the result: the stored version is 1 even when the largest integer is
// quoted.
TEST_F(RecipientRepositoryTest, FirstSaveStoresVersionOneWhateverIsQuotedOrCarried) {
  const std::vector<std::int64_t> quoted = {0, 1, 5, -1, kMax, kMin};
  for (const std::int64_t expected_version : quoted) {
    SCOPED_TRACE(expected_version);
    // A new store for each round, since a second save to the same one would meet stored version 1
    // and be checked against it.
    RecipientRepository fresh;
    const auto saved = fresh.save_recipient(record_of("octocat", "o1", 42), expected_version);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(*saved, 1);
    const auto loaded = fresh.load_recipient("octocat");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->record, stored_as(record_of("octocat"), 1));
    EXPECT_THAT(loaded->links, IsEmpty());
    EXPECT_THAT(loaded->items, IsEmpty());
  }
}

// The quoted version must equal the stored one: quoting 1 gives 2, then quoting 2 gives 3. The
// carried 99 plays no part.
TEST_F(RecipientRepositoryTest, SaveQuotingTheStoredVersionRaisesItByOne) {
  ASSERT_EQ(store.save_recipient(record_of("octocat", "o1"), 0), 1);
  ASSERT_EQ(store.save_recipient(record_of("octocat", std::nullopt, 99), 1), 2);

  // The second record replaced the first whole: its absent order id stays absent.
  const auto loaded = store.load_recipient("octocat");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->record, stored_as(record_of("octocat", std::nullopt), 2));

  EXPECT_EQ(store.save_recipient(record_of("octocat", "o3"), 2), 3);
  EXPECT_EQ(store.load_recipient("octocat")->record, stored_as(record_of("octocat", "o3"), 3));
}

// Once version 1 is stored, 0 is refused as well, although it was accepted for the first save.
// Numbers above the stored version fail just like those below it.
TEST_F(RecipientRepositoryTest, SaveQuotingAnotherVersionIsRefusedAndChangesNothing) {
  ASSERT_EQ(store.save_recipient(record_of("octocat", "o1"), 0), 1);
  const std::vector<std::int64_t> quoted = {0, 2, -1, kMax, kMin};
  for (const std::int64_t expected_version : quoted) {
    SCOPED_TRACE(expected_version);
    const auto refused = store.save_recipient(record_of("octocat", "o2"), expected_version);
    ASSERT_FALSE(refused.has_value());
    // The expected value stands in parentheses because the macro would otherwise split the braced
    // list at its comma.
    EXPECT_EQ(refused.error(),
              (VersionConflict{.expected_version = expected_version, .current_version = 1}));
    // Loaded again after each refusal, so a save that wrote before checking the version would be
    // caught at once.
    EXPECT_EQ(store.load_recipient("octocat")->record, stored_as(record_of("octocat", "o1"), 1));
  }
  // The refusals did not count as saves.
  EXPECT_EQ(store.save_recipient(record_of("octocat", "o2"), 1), 2);
}

TEST_F(RecipientRepositoryTest, ConflictReportsTheCurrentVersionAfterSeveralSaves) {
  ASSERT_EQ(store.save_recipient(record_of("octocat"), 0), 1);
  ASSERT_EQ(store.save_recipient(record_of("octocat"), 1), 2);
  ASSERT_EQ(store.save_recipient(record_of("octocat"), 2), 3);

  // Version 1 was valid earlier but is now behind. The conflict names the stored version 3, not
  // the one following the quoted number.
  const auto refused = store.save_recipient(record_of("octocat"), 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), (VersionConflict{.expected_version = 1, .current_version = 3}));
}

TEST_F(RecipientRepositoryTest, KeysDifferingInLetterCaseOrBlanksAreDifferentRecipients) {
  ASSERT_EQ(store.save_recipient(record_of("octocat", "o1"), 0), 1);
  // Quotes 0 and gets 1, which works only if this is a new key; if letter case were folded, the
  // save would be refused against stored version 1.
  ASSERT_EQ(store.save_recipient(record_of("Octocat", "o2"), 0), 1);

  EXPECT_EQ(store.load_recipient("octocat")->record, stored_as(record_of("octocat", "o1"), 1));
  EXPECT_EQ(store.load_recipient("Octocat")->record, stored_as(record_of("Octocat", "o2"), 1));
  EXPECT_EQ(store.load_recipient("OCTOCAT"), std::nullopt);
  EXPECT_EQ(store.load_recipient("octocat "), std::nullopt);
  EXPECT_EQ(store.load_recipient(" octocat"), std::nullopt);
}

TEST_F(RecipientRepositoryTest, ConflictNotesAreReplacedWholeAndKeptApartFromRecords) {
  // ElementsAre also checks the order, so notes must come back in the order they were stored.
  store.store_conflict_notes(
      "octocat", {differs_note("upstream", "override"), override_note("upstream", "override")});
  EXPECT_THAT(
      store.load_conflict_notes("octocat"),
      ElementsAre(differs_note("upstream", "override"), override_note("upstream", "override")));
  // Notes alone do not make a recipient.
  EXPECT_EQ(store.load_recipient("octocat"), std::nullopt);

  // A second call does not append: the two earlier notes are gone and one remains.
  store.store_conflict_notes("octocat", {override_note(std::nullopt, "override")});
  EXPECT_THAT(store.load_conflict_notes("octocat"),
              ElementsAre(override_note(std::nullopt, "override")));

  store.store_conflict_notes("Octocat", {differs_note("a", "b")});
  EXPECT_THAT(store.load_conflict_notes("octocat"),
              ElementsAre(override_note(std::nullopt, "override")));

  // An empty list clears the notes of this key and leaves those under "Octocat" in place.
  store.store_conflict_notes("octocat", {});
  EXPECT_THAT(store.load_conflict_notes("octocat"), IsEmpty());
  EXPECT_THAT(store.load_conflict_notes("Octocat"), ElementsAre(differs_note("a", "b")));
}

// Edits strings, flags and lists at several depths of the loaded values, then loads again. Shared
// storage between the store and its callers would show up as a difference.
TEST_F(RecipientRepositoryTest, LoadedCopiesAreIndependentOfTheStore) {
  ASSERT_EQ(store.save_recipient(record_of("octocat"), 0), 1);
  store.put_link({.link_id = "l1", .recipient_key = "octocat", .labels = {"a"}});
  store.put_item({.item_id = "i1", .link_id = "l1", .label = "first", .active = true});
  store.store_conflict_notes("octocat", {differs_note("a", "b")});

  auto loaded = store.load_recipient("octocat");
  ASSERT_TRUE(loaded.has_value());
  // Copied before the edits, so it is the reference for the second load.
  const StoredRecipient before = *loaded;
  loaded->record.github_login = "changed";
  loaded->record.missing_fields.clear();
  loaded->record.version = 9;
  // The link and its fields are changed before the list is cleared, so that shared elements and a
  // shared list would both be noticed.
  loaded->links.front().labels.emplace_back("changed");
  loaded->links.front().recipient_key = "hubot";
  loaded->items.front().label = "changed";
  loaded->items.front().active = false;
  loaded->links.clear();
  auto notes = store.load_conflict_notes("octocat");
  notes.front().message = "changed";

  EXPECT_EQ(store.load_recipient("octocat"), before);
  EXPECT_THAT(store.load_conflict_notes("octocat"), ElementsAre(differs_note("a", "b")));
}

// Two recipients with links and items; some items inactive or dangling.
class RecipientLinksTest : public RecipientRepositoryTest {
 protected:
  // The links and items below are members, so they exist before SetUp runs. If an ASSERT fails
  // here, GoogleTest skips the test body. The store accepts the orphan link and the dangling item
  // although what they name does not exist; the rule is applied on loading.
  void SetUp() override {
    ASSERT_EQ(store.save_recipient(record_of("octocat"), 0), 1);
    ASSERT_EQ(store.save_recipient(record_of("hubot"), 0), 1);
    store.put_link(octo_first);
    store.put_link(octo_second);
    store.put_link(hubot_link);
    store.put_link(orphan_link);
    store.put_item(first_active);
    store.put_item(first_inactive);
    store.put_item(second_active);
    store.put_item(hubot_item);
    store.put_item(dangling_item);
  }

  // Sets its optional fields, two labels and a negative stamp, so comparing it after a load checks
  // that these values survive storage.
  const RecipientLink octo_first{.link_id = "l1",
                                 .recipient_key = "octocat",
                                 .labels = {"x", "y"},
                                 .preferred_value = "p1",
                                 .extra_value = "e1",
                                 .stamp = -5};
  const RecipientLink octo_second{.link_id = "l2", .recipient_key = "octocat", .stamp = 2};
  const RecipientLink hubot_link{.link_id = "l3", .recipient_key = "hubot"};
  // Names a recipient that has no record.
  const RecipientLink orphan_link{.link_id = "l4", .recipient_key = "nobody"};
  const LinkedItem first_active{.item_id = "i1",
                                .link_id = "l1",
                                .label = "one",
                                .detail = "d",
                                .extra_value = "e",
                                .stamp = 11,
                                .active = true};
  // Active is left out and defaults to false, so this item is stored but not returned on load.
  const LinkedItem first_inactive{.item_id = "i2", .link_id = "l1", .label = "two"};
  // The label is empty but the item is active; loading must filter on the flag, not on the text.
  const LinkedItem second_active{.item_id = "i3", .link_id = "l2", .label = "", .active = true};
  const LinkedItem hubot_item{.item_id = "i4", .link_id = "l3", .label = "four", .active = true};
  const LinkedItem dangling_item{
      .item_id = "i5", .link_id = "missing", .label = "five", .active = true};
};

// For octocat, links l1 and l2 lead to i1 and i3. Item i2 is inactive, i4 belongs to hubot's l3,
// and i5 names a link that does not exist.
TEST_F(RecipientLinksTest, LoadReturnsTheRecipientsLinksAndTheirActiveItemsOnly) {
  const auto octocat = store.load_recipient("octocat");
  ASSERT_TRUE(octocat.has_value());
  EXPECT_EQ(octocat->record, stored_as(record_of("octocat"), 1));
  EXPECT_THAT(octocat->links, UnorderedElementsAre(octo_first, octo_second));
  EXPECT_THAT(octocat->items, UnorderedElementsAre(first_active, second_active));

  const auto hubot = store.load_recipient("hubot");
  ASSERT_TRUE(hubot.has_value());
  EXPECT_THAT(hubot->links, ElementsAre(hubot_link));
  EXPECT_THAT(hubot->items, ElementsAre(hubot_item));

  // Links naming a key without a record do not make a recipient of it.
  EXPECT_EQ(store.load_recipient("nobody"), std::nullopt);
}

// Items are reached through a recipient's links; comparing an item's link id with the recipient
// key instead would wrongly return i6.
TEST_F(RecipientLinksTest, RecipientWithoutLinksGetsNoItems) {
  ASSERT_EQ(store.save_recipient(record_of("monalisa"), 0), 1);
  // An active item whose link id happens to equal the recipient key.
  store.put_item({.item_id = "i6", .link_id = "monalisa", .label = "six", .active = true});

  const auto loaded = store.load_recipient("monalisa");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_THAT(loaded->links, IsEmpty());
  EXPECT_THAT(loaded->items, IsEmpty());
}

// The steps build on each other: the replacements come first, then the removals, then a link is
// put back, and later expectations depend on the state left by earlier ones.
TEST_F(RecipientLinksTest, PutReplacesByIdAndRemoveTakesOut) {
  // Moving link l2 to hubot takes its item along.
  store.put_link({.link_id = "l2", .recipient_key = "hubot", .labels = {"moved"}});
  // Item i1 becomes inactive, item i2 active.
  store.put_item({.item_id = "i1", .link_id = "l1", .label = "one"});
  // Putting an item under an existing id replaces it whole, so i1 and i2 swap roles and octocat's
  // loaded items change from i1 to i2.
  store.put_item({.item_id = "i2", .link_id = "l1", .label = "two", .active = true});

  const auto octocat = store.load_recipient("octocat");
  ASSERT_TRUE(octocat.has_value());
  EXPECT_THAT(octocat->links, ElementsAre(octo_first));
  EXPECT_THAT(
      octocat->items,
      ElementsAre(LinkedItem{.item_id = "i2", .link_id = "l1", .label = "two", .active = true}));
  const auto hubot = store.load_recipient("hubot");
  ASSERT_TRUE(hubot.has_value());
  EXPECT_THAT(hubot->links, UnorderedElementsAre(hubot_link, RecipientLink{.link_id = "l2",
                                                                           .recipient_key = "hubot",
                                                                           .labels = {"moved"}}));
  // Item i3 was not touched: it still names l2, which now belongs to hubot.
  EXPECT_THAT(hubot->items, UnorderedElementsAre(hubot_item, second_active));

  // Removal reports whether something was there, so repeating it gives false. Ids are matched
  // exactly, and "I2" does not remove i2.
  EXPECT_TRUE(store.remove_item("i4"));
  EXPECT_FALSE(store.remove_item("i4"));
  EXPECT_FALSE(store.remove_item("I2"));
  EXPECT_TRUE(store.remove_link("l1"));
  EXPECT_FALSE(store.remove_link("l1"));
  EXPECT_FALSE(store.remove_link("missing"));

  // Item i2 outlives its link but is no longer reachable.
  const auto after = store.load_recipient("octocat");
  ASSERT_TRUE(after.has_value());
  EXPECT_THAT(after->links, IsEmpty());
  EXPECT_THAT(after->items, IsEmpty());
  // Item i4 was removed above, which leaves i3, reached through the moved link l2.
  EXPECT_THAT(store.load_recipient("hubot")->items, ElementsAre(second_active));

  // Re-adding the link brings its surviving item back.
  store.put_link(octo_first);
  // Item i2 alone returns: i1 is stored too, but it was replaced by an inactive version earlier in
  // this test.
  EXPECT_THAT(
      store.load_recipient("octocat")->items,
      ElementsAre(LinkedItem{.item_id = "i2", .link_id = "l1", .label = "two", .active = true}));
}

}  // namespace
}  // namespace service
