/*
 * Checks what get_recipient_snapshot builds from a RecipientRepository. A test fills the store
 * with save_recipient, put_link and put_item, asks for a snapshot by key, and compares its fields
 * with what was stored. Loops over case tables start each round with a new store, because the save
 * helper quotes version 0 and works only for a login not stored yet. Where several links or items
 * could come back in more than one order, the expectations accept any of those orders.
 */
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/builders.hpp"
#include "support/printers.hpp"
#include "service/service.hpp"

namespace service {
namespace {

using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using unit::differs_note;
using unit::octocat_github;
using unit::Text;

// Expected text for a merge that left a field missing; it must match the wording merge_recipient
// writes into the record.
constexpr const char* kWarning = "Recipient data differs across providers or is incomplete";

// GoogleTest constructs a new fixture object for every test, so the store starts empty and nothing
// carries over between tests.
class RecipientSnapshotTest : public ::testing::Test {
 protected:
  // Stores a first version only: 0 is quoted as the expected version, and a second save of the
  // same login would meet stored version 1 and be refused.
  void save(MergedRecipient record) {
    const auto saved = store.save_recipient(std::move(record), 0);
    // A failed ASSERT leaves this helper but not the calling test, which then runs on against a
    // store without the record.
    ASSERT_TRUE(saved.has_value());
  }

  // Returns a value, so it cannot use ASSERT, which needs a void function. A missing snapshot is
  // recorded as a failure and replaced by a default one, so the caller's later expectations still
  // run without reading an absent value. The streamed error() is evaluated only when the
  // expectation fails.
  RecipientSnapshot snapshot_of(std::string_view key) const {
    auto snapshot = get_recipient_snapshot(store, key);
    EXPECT_TRUE(snapshot.has_value()) << "snapshot: " << snapshot.error();
    return snapshot.value_or(RecipientSnapshot{});
  }

  RecipientRepository store;
};

// Runs the whole path: the customer's missing field goes through the merge into the record, and
// from there into the snapshot as a warning, its message and the incomplete flag.
TEST_F(RecipientSnapshotTest, IncompleteMergedRecipientShowsItsDiscrepancyInTheSnapshot) {
  const MergeResult result =
      merge_recipient(unit::merge_input(octocat_github(),
                                        ShopifyCustomer{.github_login = "octocat",
                                                        .github_id = "gh-1",
                                                        .missing_fields = {"shopify_customer_id"}},
                                        ShopifyShipment{}));
  // The result is const, so the record is copied into the store and its login can still be read
  // for the notes below.
  ASSERT_EQ(store.save_recipient(result.record, 0), 1);
  store.store_conflict_notes(result.record.github_login, result.conflict_notes);

  const RecipientSnapshot snapshot = snapshot_of("octocat");
  EXPECT_EQ(snapshot.github_login, "octocat");
  EXPECT_EQ(snapshot.display_name, "octo");
  EXPECT_EQ(snapshot.discord_username, "octo");
  EXPECT_EQ(snapshot.profile_text_1, "1");
  EXPECT_EQ(snapshot.shopify_customer_id, std::nullopt);
  EXPECT_EQ(snapshot.shopify_order_id, std::nullopt);
  EXPECT_EQ(snapshot.reserved_text_1, std::nullopt);
  EXPECT_EQ(snapshot.preferred_value, std::nullopt);
  EXPECT_EQ(snapshot.reserved_text_2, std::nullopt);
  EXPECT_THAT(snapshot.extra_values, IsEmpty());
  EXPECT_THAT(snapshot.item_labels, IsEmpty());
  // A missing field makes the snapshot incomplete but not stale; staleness needs the exact entry
  // "stale".
  EXPECT_FALSE(snapshot.stale);
  EXPECT_TRUE(snapshot.discrepancy_warning);
  EXPECT_EQ(snapshot.discrepancy_message, kWarning);
  EXPECT_TRUE(snapshot.incomplete);
  EXPECT_EQ(snapshot.link_count, 0u);
  EXPECT_EQ(snapshot.item_count, 0u);
  EXPECT_THAT(snapshot.missing_fields, ElementsAre("shopify_customer_id"));
  EXPECT_THAT(snapshot.linked_item_labels, IsEmpty());
  // With no links at all there is no primary link, so its id, labels and preferred value are all
  // empty.
  EXPECT_EQ(snapshot.primary_link_id, std::nullopt);
  EXPECT_THAT(snapshot.primary_link_item_labels, IsEmpty());
  EXPECT_EQ(snapshot.primary_preferred_value, std::nullopt);
}

// Checks the error in three forms: its kind, its message with the raw key, and its streamed text,
// where the message is quoted and escaped. The ASSERT comes first because error() may be read only
// when there is no value.
void expect_not_found(const RecipientRepository& store, std::string_view key,
                      std::string_view message, std::string_view debug) {
  const auto snapshot = get_recipient_snapshot(store, key);
  ASSERT_FALSE(snapshot.has_value());
  EXPECT_EQ(snapshot.error().kind(), ServiceError::Kind::NotFound);
  EXPECT_EQ(snapshot.error().message(), message);
  std::ostringstream shown;
  shown << snapshot.error();
  EXPECT_EQ(shown.str(), debug);
}

// The first lookup runs on an empty store; the later ones run beside a stored "octocat", so near
// misses such as another letter case or a trailing blank must not match it.
TEST_F(RecipientSnapshotTest, UnknownKeyIsNotFoundWithTheKeyAsGiven) {
  expect_not_found(store, "octocat", "recipient octocat not found",
                   R"(NotFound("recipient octocat not found"))");

  save(MergedRecipient{.github_login = "octocat"});
  struct KeyCase {
    std::string key;
    std::string message;
    std::string debug;
  };
  const std::vector<KeyCase> cases = {
      {"hubot", "recipient hubot not found", R"(NotFound("recipient hubot not found"))"},
      {"", "recipient  not found", R"(NotFound("recipient  not found"))"},
      {"Octocat", "recipient Octocat not found", R"(NotFound("recipient Octocat not found"))"},
      {"octocat ", "recipient octocat  not found", R"(NotFound("recipient octocat  not found"))"},
      {R"(say "hi\")", R"(recipient say "hi\" not found)",
       R"(NotFound("recipient say \"hi\\\" not found"))"},
      {"a\nb\x1b", "recipient a\nb\x1b not found", R"(NotFound("recipient a\nb\u{1b} not found"))"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.key);
    expect_not_found(store, c.key, c.message, c.debug);
  }
}

// Both records contradict themselves on purpose: one warns with nothing missing, the other misses
// a field without a warning. Recomputing the discrepancy from missing_fields would flip both
// results, while incomplete does follow missing_fields.
TEST_F(RecipientSnapshotTest, DiscrepancyIsCopiedFromTheRecordNotRecomputed) {
  save(MergedRecipient{.github_login = "warned",
                       .missing_fields = {},
                       .discrepancy = {.detected = true, .message = "set by hand"}});
  save(MergedRecipient{
      .github_login = "unwarned", .missing_fields = {"shopify_customer_id"}, .discrepancy = {}});

  const RecipientSnapshot warned = snapshot_of("warned");
  EXPECT_TRUE(warned.discrepancy_warning);
  EXPECT_EQ(warned.discrepancy_message, "set by hand");
  EXPECT_FALSE(warned.incomplete);

  const RecipientSnapshot unwarned = snapshot_of("unwarned");
  EXPECT_FALSE(unwarned.discrepancy_warning);
  EXPECT_EQ(unwarned.discrepancy_message, std::nullopt);
  EXPECT_TRUE(unwarned.incomplete);
}

// Compares whole snapshots from before and after storing notes, so a note that leaked into any
// compared field would show. The emptied list is checked as well.
TEST_F(RecipientSnapshotTest, StoredConflictNotesDoNotReachTheSnapshot) {
  save(MergedRecipient{.github_login = "octocat", .discord_username = "override"});
  const RecipientSnapshot without_notes = snapshot_of("octocat");

  store.store_conflict_notes("octocat", {differs_note("upstream", "override")});
  EXPECT_EQ(snapshot_of("octocat"), without_notes);
  store.store_conflict_notes("octocat", {});
  EXPECT_EQ(snapshot_of("octocat"), without_notes);
}

// Stale needs an entry equal to "stale" at any position, without trimming, case folding or prefix
// matching. Incomplete needs just one entry, so even {""} gives stale false and incomplete true.
TEST_F(RecipientSnapshotTest, StaleAndIncompleteFollowTheMissingFields) {
  struct MissingCase {
    const char* name;
    std::vector<std::string> missing_fields;
    bool stale;
    bool incomplete;
  };
  const std::vector<MissingCase> cases = {
      {"nothing missing", {}, false, false},
      {"stale alone", {"stale"}, true, true},
      {"stale after another entry", {"shopify_customer_id", "stale"}, true, true},
      {"capital S", {"Stale"}, false, true},
      {"trailing blank", {"stale "}, false, true},
      {"leading blank", {" stale"}, false, true},
      {"longer word", {"stale_data"}, false, true},
      {"empty entry", {""}, false, true},
  };
  for (const MissingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a new store the second round would save "octocat" again with version 0 and be
    // refused.
    store = RecipientRepository{};
    save(MergedRecipient{.github_login = "octocat", .missing_fields = c.missing_fields});
    const RecipientSnapshot snapshot = snapshot_of("octocat");
    EXPECT_EQ(snapshot.stale, c.stale);
    EXPECT_EQ(snapshot.incomplete, c.incomplete);
    EXPECT_EQ(snapshot.missing_fields, c.missing_fields);
  }
}

// Presence decides, not content: an absent Discord name falls back to the login, but "" and " "
// are taken as they are.
TEST_F(RecipientSnapshotTest, DisplayNameIsTheDiscordUserNameWhenPresent) {
  struct NameCase {
    Text discord_username;
    std::string display_name;
  };
  const std::vector<NameCase> cases = {
      {std::nullopt, "octocat"},
      {"", ""},
      {"octo", "octo"},
      {" ", " "},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.display_name);
    store = RecipientRepository{};
    save(MergedRecipient{.github_login = "octocat", .discord_username = c.discord_username});
    const RecipientSnapshot snapshot = snapshot_of("octocat");
    EXPECT_EQ(snapshot.display_name, c.display_name);
    EXPECT_EQ(snapshot.discord_username, c.discord_username);
  }
}

// Fills the record, one link and its items, then checks the full snapshot. The record has an
// override but no discord_username, so a display name of "octocat" shows that the snapshot does
// not apply the override itself.
TEST_F(RecipientSnapshotTest, OneLinkFillsEveryLinkDerivedField) {
  save(MergedRecipient{
      .github_login = "octocat",
      .github_id = "gh-1",
      .shopify_customer_id = "shop-1",
      .shopify_order_id = "o1",
      .discord_username = std::nullopt,
      .profile_text_1 = "",
      .discrepancy = {},
      .manual_overrides = {.discord_username = "override"},
      .profile_text_5 = "5",
  });
  // The link's own labels must stay out of the snapshot, whose item_labels come from the items.
  store.put_link({.link_id = "l1",
                  .recipient_key = "octocat",
                  .labels = {"ignored"},
                  .preferred_value = "pref",
                  .extra_value = "extra",
                  .stamp = 3});
  store.put_item({.item_id = "i1", .link_id = "l1", .label = "one", .active = true});
  store.put_item({.item_id = "i2", .link_id = "l1", .label = "two", .active = true});
  // Inactive, so it appears neither in the labels nor in item_count, which stays at 2.
  store.put_item({.item_id = "i3", .link_id = "l1", .label = "hidden", .active = false});

  const RecipientSnapshot snapshot = snapshot_of("octocat");
  EXPECT_EQ(snapshot.github_login, "octocat");
  EXPECT_EQ(snapshot.display_name, "octocat");
  EXPECT_EQ(snapshot.discord_username, std::nullopt);
  EXPECT_EQ(snapshot.profile_text_1, "");
  EXPECT_EQ(snapshot.shopify_customer_id, "shop-1");
  EXPECT_EQ(snapshot.shopify_order_id, "o1");
  EXPECT_EQ(snapshot.reserved_text_1, std::nullopt);
  EXPECT_EQ(snapshot.preferred_value, "pref");
  EXPECT_EQ(snapshot.reserved_text_2, std::nullopt);
  // The link's extra value becomes an entry with an empty name and no comment.
  EXPECT_THAT(snapshot.extra_values,
              ElementsAre(ExtraValueEntry{.name = "", .value = "extra", .comment = std::nullopt}));
  EXPECT_THAT(snapshot.item_labels, UnorderedElementsAre("one", "two"));
  EXPECT_FALSE(snapshot.stale);
  EXPECT_FALSE(snapshot.discrepancy_warning);
  EXPECT_EQ(snapshot.discrepancy_message, std::nullopt);
  EXPECT_FALSE(snapshot.incomplete);
  EXPECT_EQ(snapshot.link_count, 1u);
  EXPECT_EQ(snapshot.item_count, 2u);
  EXPECT_THAT(snapshot.missing_fields, IsEmpty());
  // Compared directly, order included, because both lists come from the same snapshot and must
  // agree whatever order the store gave.
  EXPECT_EQ(snapshot.linked_item_labels, snapshot.item_labels);
  EXPECT_EQ(snapshot.primary_link_id, "l1");
  // With a single link, the primary link's items are the same as the recipient's items.
  EXPECT_EQ(snapshot.primary_link_item_labels, snapshot.item_labels);
  EXPECT_EQ(snapshot.primary_preferred_value, "pref");
}

TEST_F(RecipientSnapshotTest, LinkWithPreferredValueIsPrimaryWhereverItStands) {
  save(MergedRecipient{.github_login = "octocat"});
  // Whatever order the store returns them in, only l2 has a preferred value.
  store.put_link({.link_id = "l1", .recipient_key = "octocat"});
  // The preferred value is present but empty, which is enough to make l2 primary; a test for
  // non-empty text would pass it over.
  store.put_link({.link_id = "l2", .recipient_key = "octocat", .preferred_value = ""});
  store.put_link({.link_id = "l3", .recipient_key = "octocat"});
  store.put_item({.item_id = "i1", .link_id = "l1", .label = "first", .active = true});
  store.put_item({.item_id = "i2", .link_id = "l2", .label = "second", .active = true});
  store.put_item({.item_id = "i3", .link_id = "l2", .label = "second again", .active = true});
  store.put_item({.item_id = "i4", .link_id = "l2", .label = "inactive", .active = false});
  // Not a link of this recipient.
  store.put_link({.link_id = "L2", .recipient_key = "hubot", .preferred_value = "other"});
  // Differs from l2 only in letter case, so folding link ids would mix this item into octocat's
  // labels.
  store.put_item({.item_id = "i5", .link_id = "L2", .label = "other", .active = true});

  const RecipientSnapshot snapshot = snapshot_of("octocat");
  EXPECT_EQ(snapshot.primary_link_id, "l2");
  EXPECT_EQ(snapshot.preferred_value, "");
  EXPECT_EQ(snapshot.primary_preferred_value, "");
  EXPECT_THAT(snapshot.primary_link_item_labels, UnorderedElementsAre("second", "second again"));
  EXPECT_THAT(snapshot.item_labels, UnorderedElementsAre("first", "second", "second again"));
  EXPECT_EQ(snapshot.linked_item_labels, snapshot.item_labels);
  // Three links, l1 to l3, and three items, i1 to i3: i4 is inactive, and i5 hangs on hubot's
  // link.
  EXPECT_EQ(snapshot.link_count, 3u);
  EXPECT_EQ(snapshot.item_count, 3u);
}

TEST_F(RecipientSnapshotTest, WithoutPreferredValueTheFirstLinkIsPrimaryButUnnamed) {
  save(MergedRecipient{.github_login = "octocat"});
  store.put_link({.link_id = "l1", .recipient_key = "octocat"});
  store.put_item({.item_id = "i1", .link_id = "l1", .label = "one", .active = true});

  const RecipientSnapshot single = snapshot_of("octocat");
  // The id stays absent because no link has a preferred value, yet the labels below still come
  // from the first link.
  EXPECT_EQ(single.primary_link_id, std::nullopt);
  EXPECT_EQ(single.preferred_value, std::nullopt);
  EXPECT_EQ(single.primary_preferred_value, std::nullopt);
  EXPECT_THAT(single.primary_link_item_labels, ElementsAre("one"));

  // With two candidates either may come first, but only one link's items count.
  store.put_link({.link_id = "l2", .recipient_key = "octocat"});
  store.put_item({.item_id = "i2", .link_id = "l2", .label = "two", .active = true});
  store.put_item({.item_id = "i3", .link_id = "l2", .label = "three", .active = true});

  const RecipientSnapshot two = snapshot_of("octocat");
  EXPECT_EQ(two.primary_link_id, std::nullopt);
  EXPECT_EQ(two.preferred_value, std::nullopt);
  EXPECT_EQ(two.primary_preferred_value, std::nullopt);
  // Labels from both links together would match neither alternative, so a mix of the two fails
  // here.
  EXPECT_THAT(two.primary_link_item_labels,
              AnyOf(ElementsAre("one"), UnorderedElementsAre("two", "three")));
  EXPECT_EQ(two.link_count, 2u);
  // The totals still cover both links: one item on l1 plus two on l2.
  EXPECT_EQ(two.item_count, 3u);
}

// The extra value is looked for across the links by itself, not taken from the link chosen as
// primary.
TEST_F(RecipientSnapshotTest, ExtraValuesHoldOneEntryFromTheirOwnScan) {
  save(MergedRecipient{.github_login = "octocat"});
  // The primary link has no extra value; the extra value comes from another link.
  store.put_link({.link_id = "l1", .recipient_key = "octocat", .preferred_value = "pref"});
  store.put_link({.link_id = "l2", .recipient_key = "octocat", .extra_value = "e2"});

  const RecipientSnapshot one = snapshot_of("octocat");
  EXPECT_EQ(one.primary_link_id, "l1");
  EXPECT_THAT(one.extra_values, ElementsAre(ExtraValueEntry{.name = "", .value = "e2"}));

  store.put_link({.link_id = "l3", .recipient_key = "octocat", .extra_value = "e3"});
  store.put_link({.link_id = "l4", .recipient_key = "octocat", .extra_value = ""});
  const RecipientSnapshot several = snapshot_of("octocat");
  // Three links now carry an extra value, but the outer ElementsAre allows exactly one entry.
  // Which one wins is left open, and the empty string is an acceptable winner.
  EXPECT_THAT(several.extra_values, ElementsAre(AnyOf(Eq(ExtraValueEntry{.value = "e2"}),
                                                      Eq(ExtraValueEntry{.value = "e3"}),
                                                      Eq(ExtraValueEntry{.value = ""}))));
}

// Changes a snapshot in place, then checks that the stored recipient and a newly built snapshot
// are as before.
TEST_F(RecipientSnapshotTest, SnapshotAndStoreDoNotShareData) {
  save(MergedRecipient{
      .github_login = "octocat", .discord_username = "octo", .missing_fields = {"stale"}});
  store.put_link({.link_id = "l1", .recipient_key = "octocat", .preferred_value = "pref"});
  store.put_item({.item_id = "i1", .link_id = "l1", .label = "one", .active = true});
  const std::optional<StoredRecipient> before = store.load_recipient("octocat");

  RecipientSnapshot snapshot = snapshot_of("octocat");
  // Copied before the edits, so it keeps the values the second snapshot must match.
  const RecipientSnapshot built = snapshot;
  // Also guards the front() call below, which needs a non-empty list.
  ASSERT_THAT(built.item_labels, ElementsAre("one"));
  snapshot.github_login = "changed";
  snapshot.discord_username->append("-changed");
  snapshot.missing_fields.clear();
  snapshot.item_labels.front() = "changed";
  snapshot.primary_preferred_value.reset();
  EXPECT_EQ(store.load_recipient("octocat"), before);
  EXPECT_EQ(snapshot_of("octocat"), built);
}

}  // namespace
}  // namespace service
