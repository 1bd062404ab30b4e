/*
 * Runs merge_recipient on inputs put together by the support builders and checks both halves of
 * its answer, the merged record and the conflict notes. An input joins a GitHub identity, a
 * Shopify customer, a shipment and, for a repeated merge, the stored record. Most tests compare
 * the entire record, so a field taken from the wrong source fails even where the test is about
 * something else. The Discord user name has the most rules and gets a table of its own. Nothing is
 * saved here: each result depends on the input of that one call.
 */
#include <cstdint>
#include <limits>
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

using support::differs_note;
using support::linked_customer;
using support::merge_input;
using support::octocat_github;
using support::override_note;
using support::shipped_order;
using support::stored_octocat;
using support::Text;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Expected as the discrepancy's message whenever one is detected, whatever its cause; with none
// detected the message is absent rather than empty.
constexpr const char* kWarning = "Recipient data differs across providers or is incomplete";

TEST(MergeRecipient, FirstMergeOfCompleteRecipientTakesEachFieldFromItsProvider) {
  const MergeResult result =
      merge_recipient(merge_input(octocat_github(), linked_customer(), shipped_order()));

  // With no stored record the version is 0 and there are no overrides. Fields left at their
  // defaults are compared too, so a stray value in one of them fails the test.
  EXPECT_EQ(result.record, (MergedRecipient{
                               .github_login = "octocat",
                               .github_id = "gh-1",
                               .shopify_customer_id = "shop-1",
                               .shopify_order_id = "o1",
                               .discord_username = "octo",
                               .profile_text_1 = "1",
                               .missing_fields = {},
                               .discrepancy = {.detected = false, .message = std::nullopt},
                               .manual_overrides = {.discord_username = std::nullopt},
                               .version = 0,
                               .profile_text_5 = std::nullopt,
                               .profile_text_7 = std::nullopt,
                               .profile_text_8 = std::nullopt,
                               .profile_list_1 = {},
                               .profile_list_2 = {},
                           }));
  // A first merge has no stored name to differ from and no override to preserve.
  EXPECT_THAT(result.conflict_notes, IsEmpty());
}

// The stored record holds "override" twice, as its Discord user name and as its manual override.
// The first copy differs from the provider's "upstream" and gives the differs note; the second
// beats "upstream" and gives the override note.
TEST(MergeRecipient, ManualOverrideBeatsProviderAndBothDisagreementsAreNoted) {
  const MergeResult result = merge_recipient(
      merge_input(octocat_github("upstream"), linked_customer(),
                  shipped_order("Delivered", "Delivered"), stored_octocat("override", "override")));

  // The version 7 is the one stored_octocat supplies when the call names none; the merge passes it
  // on.
  EXPECT_EQ(result.record, (MergedRecipient{
                               .github_login = "octocat",
                               .github_id = "gh-1",
                               .shopify_customer_id = "shop-1",
                               .shopify_order_id = "o1",
                               .discord_username = "override",
                               .profile_text_1 = "1",
                               .missing_fields = {},
                               .discrepancy = {.detected = true, .message = kWarning},
                               .manual_overrides = {.discord_username = "override"},
                               .version = 7,
                           }));
  // ElementsAre also fixes the order, the difference before the override. Here the two notes are
  // told apart by their message alone, because the stored name and the override are the same text.
  EXPECT_THAT(result.conflict_notes,
              ElementsAre(
                  ConflictNote{
                      .recipient = "octocat",
                      .field = "discord_username",
                      .provider_value = "upstream",
                      .stored_value = "override",
                      .message = "field discord_username differs between providers",
                  },
                  ConflictNote{
                      .recipient = "octocat",
                      .field = "discord_username",
                      .provider_value = "upstream",
                      .stored_value = "override",
                      .message = "manual override preserved",
                  }));
}

// A non-empty `missing_fields` is enough to set the discrepancy, but notes come only from the
// Discord user name. A caller therefore can't take an empty list of notes to mean that the record
// is complete.
TEST(MergeRecipient, IncompleteCustomerLinkIsFlaggedWithoutAnyNote) {
  const MergeResult result =
      merge_recipient(merge_input(octocat_github(),
                                  ShopifyCustomer{
                                      .github_login = "octocat",
                                      .github_id = "gh-1",
                                      .shopify_customer_id = std::nullopt,
                                      .missing_fields = {"shopify_customer_id"},
                                  },
                                  ShopifyShipment{}));

  // The absent customer id and the order id missing from the empty shipment stay absent in the
  // record; neither is replaced by an empty text.
  EXPECT_EQ(result.record, (MergedRecipient{
                               .github_login = "octocat",
                               .github_id = "gh-1",
                               .shopify_customer_id = std::nullopt,
                               .shopify_order_id = std::nullopt,
                               .discord_username = "octo",
                               .profile_text_1 = "1",
                               .missing_fields = {"shopify_customer_id"},
                               .discrepancy = {.detected = true, .message = kWarning},
                               .manual_overrides = {},
                               .version = 0,
                           }));
  EXPECT_THAT(result.conflict_notes, IsEmpty());
}

// Of the stored record only its overrides, its Discord user name and its
// version count; the customer's own copy of the identity counts for nothing.
TEST(MergeRecipient, GithubIdentityWinsAndStaleStoredDataIsNotCarriedOver) {
  // The texts differ from one another so that two swapped fields would show. `profile_text_7` is
  // empty on purpose: a present empty text must win over the stored "old" and not count as
  // missing.
  GithubIdentity github{
      .github_id = "gh-1",
      .discord_username = "octo",
      .profile_text_1 = "p1",
      .profile_text_2 = "p2",
      .profile_text_3 = "p3",
      .github_login = "octocat",
      .profile_text_4 = "p4",
      .profile_text_5 = "p5",
      .profile_text_6 = "p6",
      .profile_text_7 = "",
      .profile_text_8 = "p8",
      .profile_list_1 = {"a", "b"},
      .profile_list_2 = {"c"},
  };
  // Only "shop-2" may reach the result. "hubot" and "gh-9" contradict the identity so that reading
  // either from the customer would be noticed.
  ShopifyCustomer customer{
      .github_login = "hubot",
      .github_id = "gh-9",
      .shopify_customer_id = "shop-2",
  };
  // The stored Discord user name equals the identity's, which keeps a real difference out of the
  // test. The stored discrepancy and the "stale" entry must then vanish, since both are worked out
  // anew from the current input.
  MergedRecipient existing{
      .github_login = "octocat",
      .github_id = "gh-old",
      .shopify_customer_id = "shop-old",
      .shopify_order_id = "o-old",
      .discord_username = "octo",
      .profile_text_1 = "old",
      .missing_fields = {"stale"},
      .discrepancy = {.detected = true, .message = kWarning},
      .version = 3,
      .profile_text_5 = "old",
      .profile_text_7 = "old",
      .profile_text_8 = "old",
      .profile_list_1 = {"old"},
      .profile_list_2 = {"old"},
  };

  const MergeResult result = merge_recipient(
      merge_input(std::move(github), std::move(customer), ShopifyShipment{}, std::move(existing)));

  // The order id is absent although "o-old" was stored: an empty shipment clears it and the merge
  // does not fall back. Of the stored values that differ from the providers' only version 3
  // survives.
  EXPECT_EQ(result.record, (MergedRecipient{
                               .github_login = "octocat",
                               .github_id = "gh-1",
                               .shopify_customer_id = "shop-2",
                               .shopify_order_id = std::nullopt,
                               .discord_username = "octo",
                               .profile_text_1 = "p1",
                               .missing_fields = {},
                               .discrepancy = {.detected = false, .message = std::nullopt},
                               .manual_overrides = {},
                               .version = 3,
                               .profile_text_5 = "p5",
                               .profile_text_7 = "",
                               .profile_text_8 = "p8",
                               .profile_list_1 = {"a", "b"},
                               .profile_list_2 = {"c"},
                           }));
  EXPECT_THAT(result.conflict_notes, IsEmpty());
}

// One row of the table: the inputs that bear on the Discord user name, then what the merge must
// make of them.
struct DiscordCase {
  const char* name;
  Text provider;                            // the identity's Discord user name
  std::optional<MergedRecipient> existing;  // the stored record, if any
  // Handed to the customer; one entry is enough to make the discrepancy detected.
  std::vector<std::string> missing_fields;
  Text expected_name;
  // Also decides whether the warning message is expected.
  bool expected_detected;
  // Compared in order, so a differs note stands before an override note.
  std::vector<ConflictNote> expected_notes;
};

// The rules behind the rows: a present override is the result, else the provider's name, even if
// absent. A differs note needs a provider name and a stored name that are both present and
// unequal. An override note needs an override unequal to the provider's name. The discrepancy
// follows from a differs note or a missing field, not from an override note.
TEST(MergeRecipient, DiscordUserNameOverridesNotesAndDiscrepancy) {
  const std::vector<std::string> incomplete = {"shopify_customer_id"};
  std::vector<DiscordCase> cases;
  cases.push_back({"no stored record, no provider name",
                   std::nullopt,
                   std::nullopt,
                   {},
                   std::nullopt,
                   false,
                   {}});
  cases.push_back({"no stored record, no provider name, incomplete link",
                   std::nullopt,
                   std::nullopt,
                   incomplete,
                   std::nullopt,
                   true,
                   {}});
  cases.push_back(
      {"no stored record, empty provider name is kept", "", std::nullopt, {}, "", false, {}});
  cases.push_back({"stored name equals provider",
                   "octo",
                   stored_octocat("octo", std::nullopt),
                   {},
                   "octo",
                   false,
                   {}});
  cases.push_back({"stored name differs, no override",
                   "octo",
                   stored_octocat("old", std::nullopt),
                   {},
                   "octo",
                   true,
                   {differs_note("octo", "old")}});
  // Names are compared byte for byte, so "Octo" and "octo" count as a conflict.
  cases.push_back({"stored name differs only in letter case",
                   "octo",
                   stored_octocat("Octo", std::nullopt),
                   {},
                   "octo",
                   true,
                   {differs_note("octo", "Octo")}});
  cases.push_back({"stored name absent, no override",
                   "octo",
                   stored_octocat(std::nullopt, std::nullopt),
                   {},
                   "octo",
                   false,
                   {}});
  // The stored "old" is dropped, not kept as a fallback, and without a note, because one side of
  // the comparison is absent.
  cases.push_back({"provider name absent, stored name present, no override",
                   std::nullopt,
                   stored_octocat("old", std::nullopt),
                   {},
                   std::nullopt,
                   false,
                   {}});
  cases.push_back({"override equals provider and stored name",
                   "octo",
                   stored_octocat("octo", "octo"),
                   {},
                   "octo",
                   false,
                   {}});
  // The two checks use different pairs: provider "octo" against stored "old" gives a note,
  // provider "octo" against override "octo" gives none.
  cases.push_back({"override equals provider, stored name differs",
                   "octo",
                   stored_octocat("old", "octo"),
                   {},
                   "octo",
                   true,
                   {differs_note("octo", "old")}});
  // Unlike the differs note, the override note is raised against an absent provider name too, and
  // it carries that absence as its provider value.
  cases.push_back({"override wins over an absent provider name",
                   std::nullopt,
                   stored_octocat("override", "override"),
                   {},
                   "override",
                   false,
                   {override_note(std::nullopt, "override")}});
  // The override note on its own leaves the discrepancy undetected; the next row shows that an
  // incomplete link then sets it.
  cases.push_back({"override without a stored name notes the override only",
                   "upstream",
                   stored_octocat(std::nullopt, "override"),
                   {},
                   "override",
                   false,
                   {override_note("upstream", "override")}});
  cases.push_back({"override note alone with an incomplete link",
                   "upstream",
                   stored_octocat(std::nullopt, "override"),
                   incomplete,
                   "override",
                   true,
                   {override_note("upstream", "override")}});
  // An override of "" still replaces "octo". Treating empty as absent would give the name "octo"
  // and lose both notes.
  cases.push_back({"empty override is a present value and wins",
                   "octo",
                   stored_octocat("", ""),
                   {},
                   "",
                   true,
                   {differs_note("octo", ""), override_note("octo", "")}});

  // The rows are taken by non-const reference because the loop moves the stored record out of
  // them.
  for (DiscordCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Copied before `c.existing` is moved into the input below; read afterwards, the overrides
    // could already be emptied.
    const ManualOverrides expected_overrides =
        c.existing ? c.existing->manual_overrides : ManualOverrides{};
    // The customer's own copy of the identity must not leak into the notes.
    ShopifyCustomer customer{.github_login = "hubot",
                             .github_id = "gh-9",
                             .shopify_customer_id = "shop-1",
                             .missing_fields = c.missing_fields};
    const MergeResult result = merge_recipient(merge_input(
        octocat_github(c.provider), std::move(customer), shipped_order(), std::move(c.existing)));

    EXPECT_EQ(result.record.discord_username, c.expected_name);
    // The message is tied to the flag in both directions: the warning when detected, no value when
    // not.
    EXPECT_EQ(result.record.discrepancy,
              (Discrepancy{.detected = c.expected_detected,
                           .message = c.expected_detected ? Text(kWarning) : std::nullopt}));
    // The overrides pass through whether or not they won, so the next merge can apply them again.
    EXPECT_EQ(result.record.manual_overrides, expected_overrides);
    EXPECT_EQ(result.conflict_notes, c.expected_notes);
  }
}

// Merging does not count versions; in ReferenceStore it is the save that adds one. The carried
// version can thus be quoted back as the expected one when the record is saved.
TEST(MergeRecipient, CarriesTheStoredVersionUnchanged) {
  // The two extremes and -1 would expose any arithmetic or clamping: adding one to the maximum,
  // for instance, would overflow. The braced std::int64_t values give the list the single element
  // type it needs.
  for (const std::int64_t version :
       {std::int64_t{0}, std::int64_t{1}, std::int64_t{7}, std::int64_t{-1},
        std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
    SCOPED_TRACE(version);
    const MergeResult result =
        merge_recipient(merge_input(octocat_github(), linked_customer(), shipped_order(),
                                    stored_octocat("octo", std::nullopt, version)));
    EXPECT_EQ(result.record.version, version);
  }
}

}  // namespace
}  // namespace service
