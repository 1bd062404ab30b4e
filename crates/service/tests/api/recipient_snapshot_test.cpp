// The rules of the snapshot, as the pure function of a loaded recipient that
// every store's snapshot is. The snapshot over a store (its links in the
// store's order, NotFound) is part of the store's contract suite.
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/service.hpp"
#include "support/builders.hpp"
#include "support/printers.hpp"

namespace service {
namespace {

using support::Text;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Calls the snapshot function directly on a recipient assembled here, so no store takes part and
// the links and items arrive in exactly the order a test lists them.
RecipientSnapshot snapshot_of(MergedRecipient record, std::vector<RecipientLink> links = {},
                              std::vector<LinkedItem> items = {}) {
  return build_recipient_snapshot(StoredRecipient{
      .record = std::move(record), .links = std::move(links), .items = std::move(items)});
}

// Each half pairs the warning with the opposite state of the missing fields: a warning with
// nothing missing, then no warning with one field missing. A snapshot that derived the warning
// from `missing_fields` would fail both.
TEST(RecipientSnapshotRules, DiscrepancyIsCopiedFromTheRecordNotRecomputed) {
  const RecipientSnapshot warned =
      snapshot_of(MergedRecipient{.github_login = "warned",
                                  .missing_fields = {},
                                  .discrepancy = {.detected = true, .message = "set by hand"}});
  EXPECT_TRUE(warned.discrepancy_warning);
  EXPECT_EQ(warned.discrepancy_message, "set by hand");
  EXPECT_FALSE(warned.incomplete);

  const RecipientSnapshot unwarned = snapshot_of(MergedRecipient{
      .github_login = "unwarned", .missing_fields = {"shopify_customer_id"}, .discrepancy = {}});
  EXPECT_FALSE(unwarned.discrepancy_warning);
  // Without a discrepancy the message is absent, which differs from an empty text.
  EXPECT_EQ(unwarned.discrepancy_message, std::nullopt);
  EXPECT_TRUE(unwarned.incomplete);
}

// Any entry makes the snapshot incomplete, whatever its text, but only an entry equal to "stale"
// makes it stale. The match is on the whole entry, at any position in the list.
TEST(RecipientSnapshotRules, StaleAndIncompleteFollowTheMissingFields) {
  struct MissingCase {
    const char* name;
    std::vector<std::string> missing_fields;
    bool stale;
    bool incomplete;
  };
  // The near misses each rule out a looser comparison: ignoring case, trimming blanks or matching
  // a prefix would turn one of them stale. The empty entry shows that incompleteness depends on
  // the list having entries, not on what they say.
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
    const RecipientSnapshot snapshot =
        snapshot_of(MergedRecipient{.github_login = "octocat", .missing_fields = c.missing_fields});
    EXPECT_EQ(snapshot.stale, c.stale);
    EXPECT_EQ(snapshot.incomplete, c.incomplete);
    // The list comes through unchanged, near misses and the empty entry included.
    EXPECT_EQ(snapshot.missing_fields, c.missing_fields);
  }
}

// Only an absent user name falls back to `github_login`. One that is present wins even when empty
// or blank: "" gives the display name "", not "octocat".
TEST(RecipientSnapshotRules, DisplayNameIsTheDiscordUserNameWhenPresent) {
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
    const RecipientSnapshot snapshot = snapshot_of(
        MergedRecipient{.github_login = "octocat", .discord_username = c.discord_username});
    EXPECT_EQ(snapshot.display_name, c.display_name);
    EXPECT_EQ(snapshot.discord_username, c.discord_username);
  }
}

// In the order the load gave them: the first link with a preferred value is
// primary, else the first link; the extra value is the first link's that has one.
TEST(RecipientSnapshotRules, PrimaryLinkAndExtraValueFollowTheLoadsOrder) {
  struct OrderCase {
    const char* name;
    std::vector<RecipientLink> links;
    Text primary_link_id;
    Text preferred_value;
    std::vector<std::string> primary_link_item_labels;
    std::vector<ExtraValueEntry> extra_values;
  };
  // One item belongs to l1 and two to l2, so the expected labels reveal which link was taken as
  // primary, even in the cases where no primary id is reported.
  const std::vector<LinkedItem> items = {
      {.item_id = "i1", .link_id = "l1", .label = "one", .active = true},
      {.item_id = "i2", .link_id = "l2", .label = "two", .active = true},
      {.item_id = "i3", .link_id = "l2", .label = "three", .active = true},
  };
  const RecipientLink plain_first{.link_id = "l1", .recipient_key = "octocat"};
  const RecipientLink plain_second{.link_id = "l2", .recipient_key = "octocat"};
  const RecipientLink preferred_second{
      .link_id = "l2", .recipient_key = "octocat", .preferred_value = "p2", .extra_value = "e2"};
  // Both values are present but empty. Presence is what counts, so this link is still chosen as
  // primary when it comes first, and its empty extra value is still listed.
  const RecipientLink preferred_first{
      .link_id = "l1", .recipient_key = "octocat", .preferred_value = "", .extra_value = ""};
  // With no preferred value on any link, `primary_link_id` stays absent although the labels still
  // come from the first link. In "preferred value on the later link", l1 has none and is passed
  // over, so l2 supplies the id, "p2" and the labels "two" and "three". Where both links have an
  // extra value, only the earlier link's is listed: "" or "e2", depending on the order.
  const std::vector<OrderCase> cases = {
      {"no links", {}, std::nullopt, std::nullopt, {}, {}},
      {"first link without a preferred value",
       {plain_first, plain_second},
       std::nullopt,
       std::nullopt,
       {"one"},
       {}},
      {"second link without a preferred value",
       {plain_second, plain_first},
       std::nullopt,
       std::nullopt,
       {"two", "three"},
       {}},
      {"preferred value on the later link",
       {plain_first, preferred_second},
       "l2",
       "p2",
       {"two", "three"},
       {{.value = "e2"}}},
      {"two preferred values, empty first",
       {preferred_first, preferred_second},
       "l1",
       "",
       {"one"},
       {{.value = ""}}},
      {"two preferred values, other order",
       {preferred_second, preferred_first},
       "l2",
       "p2",
       {"two", "three"},
       {{.value = "e2"}}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RecipientSnapshot snapshot =
        snapshot_of(MergedRecipient{.github_login = "octocat"}, c.links, items);
    EXPECT_EQ(snapshot.primary_link_id, c.primary_link_id);
    EXPECT_EQ(snapshot.preferred_value, c.preferred_value);
    // The same value is exposed under two names, and both must agree in every case.
    EXPECT_EQ(snapshot.primary_preferred_value, c.preferred_value);
    EXPECT_EQ(snapshot.primary_link_item_labels, c.primary_link_item_labels);
    EXPECT_EQ(snapshot.extra_values, c.extra_values);
    // Every link counts, not just the primary one.
    EXPECT_EQ(snapshot.link_count, c.links.size());
  }
}

// The ids run b, a, c, so sorting by id would put "first" ahead of "second" and fail. The third
// item names a link that is not among the recipient's links: it still appears in the overall
// labels and in the count, but not among the primary link's labels.
TEST(RecipientSnapshotRules, ItemsKeepTheLoadsOrderAndReservedTextsStayAbsent) {
  const RecipientSnapshot snapshot = snapshot_of(
      MergedRecipient{.github_login = "octocat"}, {{.link_id = "l1", .recipient_key = "octocat"}},
      {{.item_id = "b", .link_id = "l1", .label = "second"},
       {.item_id = "a", .link_id = "l1", .label = "first"},
       {.item_id = "c", .link_id = "other", .label = "not the primary link's"}});
  EXPECT_THAT(snapshot.item_labels, ElementsAre("second", "first", "not the primary link's"));
  EXPECT_EQ(snapshot.linked_item_labels, snapshot.item_labels);
  EXPECT_THAT(snapshot.primary_link_item_labels, ElementsAre("second", "first"));
  EXPECT_EQ(snapshot.item_count, 3U);
  EXPECT_EQ(snapshot.reserved_text_1, std::nullopt);
  EXPECT_EQ(snapshot.reserved_text_2, std::nullopt);
  // A default record without links or items still yields a snapshot, with an empty label list.
  EXPECT_THAT(snapshot_of(MergedRecipient{}).item_labels, IsEmpty());
}

// The key goes into the message byte for byte, without quoting or escaping. An empty key therefore
// leaves two blanks in a row: "recipient  not found". The last key is built with an explicit
// length of 4 so that its NUL is kept; built from the literal alone it would stop after three
// characters.
TEST(RecipientSnapshotRules, NotFoundNamesTheKeyExactly) {
  for (const std::string& key :
       std::vector<std::string>{"octocat", "", "a\nb", std::string("nul\0", 4)}) {
    const StoreError error = recipient_not_found(key);
    EXPECT_EQ(error.code(), StoreError::Code::NotFound);
    EXPECT_EQ(error.message(), "recipient " + key + " not found");
  }
}

}  // namespace
}  // namespace service
