/*
 * Checks that explain_merge names the right source for the fields of a merged recipient, and the
 * right Discord name steps, by comparing its claims with fixed expectations and with what
 * merge_recipient really produces. edge_cases supplies one table to two tests: one checks the
 * claims against written answers, the other passes claims and merge result to
 * support::provenance_violation, where nullopt means they agree. The random test repeats that
 * agreement check over seeded inputs and also collects which sources and steps were seen. Since
 * merge_recipient consumes its input, a test that both explains and merges builds the input twice
 * and keeps the first copy for the checker. The last test alters a correct claim to show that the
 * checker rejects it.
 */
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/service.hpp"
#include "support/builders.hpp"
#include "support/printers.hpp"
#include "support/provenance_check.hpp"
#include "support/random_records.hpp"

namespace service {
namespace {

using support::linked_customer;
using support::merge_input;
using support::octocat_github;
using support::shipped_order;
using support::stored_octocat;
using support::Text;

TEST(ExplainMerge, CompleteRecipientNamesTheSourceAndFieldOfEveryValue) {
  const MergeProvenance provenance =
      explain_merge(merge_input(octocat_github(), linked_customer(), shipped_order()));

  // Each row holds the merged field, its source, and the field's name inside that source. The last
  // two names can differ: shopify_order_id comes from the shipment's order_id. Source None goes
  // with an empty source field.
  const std::vector<FieldProvenance> expected = {
      {"github_login", FieldSource::Github, "github_login"},
      {"github_id", FieldSource::Github, "github_id"},
      {"shopify_customer_id", FieldSource::ShopifyCustomer, "shopify_customer_id"},
      {"shopify_order_id", FieldSource::ShopifyShipment, "order_id"},
      {"discord_username", FieldSource::Github, "discord_username"},
      {"profile_text_1", FieldSource::Github, "profile_text_1"},
      // An empty list is the customer's value all the same.
      {"missing_fields", FieldSource::ShopifyCustomer, "missing_fields"},
      {"discrepancy", FieldSource::None, ""},
      {"manual_overrides", FieldSource::None, ""},
      {"version", FieldSource::None, ""},
      // Absent profile texts: nothing supplied them.
      {"profile_text_5", FieldSource::None, ""},
      {"profile_text_7", FieldSource::None, ""},
      {"profile_text_8", FieldSource::None, ""},
      {"profile_list_1", FieldSource::Github, "profile_list_1"},
      {"profile_list_2", FieldSource::Github, "profile_list_2"},
  };
  // ElementsAreArray compares by position and length, so the order of the entries is part of the
  // expectation. A field added to the merge needs a row here at the same place.
  EXPECT_THAT(provenance.fields, ::testing::ElementsAreArray(expected));
  // Without a stored record there is no earlier name to differ from and no override to win, so no
  // step is set.
  EXPECT_EQ(provenance.discord_username, DiscordUsernameSteps{});
}

TEST(ExplainMerge, FindsAnEntryByTheFieldName) {
  const MergeProvenance provenance =
      explain_merge(merge_input(octocat_github(), linked_customer(), shipped_order()));

  // The whole entry is compared, so the lookup has to bring back the source's own field name as
  // well as the source.
  EXPECT_EQ(provenance.find("shopify_order_id"),
            (FieldProvenance{"shopify_order_id", FieldSource::ShopifyShipment, "order_id"}));
  // The shipment's own name of the field, and names of no merged field.
  EXPECT_EQ(provenance.find("order_id"), std::nullopt);
  // Entries with source None carry an empty source_field, so this would find one of them if the
  // lookup also matched on that member.
  EXPECT_EQ(provenance.find(""), std::nullopt);
  // The lookup is exact, letter case included.
  EXPECT_EQ(provenance.find("Github_login"), std::nullopt);
}

TEST(ExplainMerge, SourcesHaveTheirClientNames) {
  // The loop checks just the pairs listed, so a new FieldSource value needs its own row to be
  // covered.
  const std::vector<std::pair<FieldSource, std::string_view>> names = {
      {FieldSource::Github, "github"},
      {FieldSource::ShopifyCustomer, "shopify_customer"},
      {FieldSource::ShopifyShipment, "shopify_shipment"},
      {FieldSource::Stored, "stored"},
      {FieldSource::ManualOverride, "manual_override"},
      {FieldSource::None, "none"},
  };
  for (const auto& [source, name] : names) {
    EXPECT_EQ(field_source_name(source), name);
  }
}

// One case: an input, the sources of the fields that the case is about, and
// the Discord steps.
struct ProvenanceCase {
  // Used as the trace label when a check fails. It need not be unique: the three version cases
  // share one.
  const char* name;
  // Not const, because the agreement test moves it into the merge.
  MergeInput input;
  // Merged field name and expected source. Fields left out of the list are not checked for that
  // case.
  std::vector<std::pair<std::string_view, FieldSource>> sources;
  // Compared as a whole, so an empty initialiser states that no step happened rather than leaving
  // the steps unchecked.
  DiscordUsernameSteps steps;
};

// The customer matches by login and id but has no customer id and reports that as missing, and the
// shipment is empty. Both Shopify ids therefore end up without a source, while missing_fields
// still has the customer as its source.
MergeInput incomplete_link_input() {
  return merge_input(octocat_github(),
                     ShopifyCustomer{.github_login = "octocat",
                                     .github_id = "gh-1",
                                     .shopify_customer_id = std::nullopt,
                                     .missing_fields = {"shopify_customer_id"}},
                     ShopifyShipment{});
}

// Builds a new table on each call, in the same order, so one caller can consume its inputs while
// another table stays whole.
std::vector<ProvenanceCase> edge_cases() {
  std::vector<ProvenanceCase> cases;
  // Keeps customer and shipment complete and varies just the provider's Discord name and the
  // stored record. In stored_octocat the first argument is the stored name, the second the manual
  // override and the third the version.
  const auto with_stored = [](Text provider, MergedRecipient stored) {
    return merge_input(octocat_github(std::move(provider)), linked_customer(), shipped_order(),
                       std::move(stored));
  };
  cases.push_back({"first merge of a complete recipient",
                   merge_input(octocat_github(), linked_customer(), shipped_order()),
                   {{"shopify_customer_id", FieldSource::ShopifyCustomer},
                    {"shopify_order_id", FieldSource::ShopifyShipment},
                    {"discord_username", FieldSource::Github},
                    {"manual_overrides", FieldSource::None},
                    {"version", FieldSource::None}},
                   {}});
  // All three steps at once: stored "override" differs from provider "upstream", the override
  // wins, and it keeps a value other than the provider's. The discrepancy has source None even
  // here, where a difference is noted.
  cases.push_back(
      {"manual override beats a differing provider name",
       merge_input(octocat_github("upstream"), linked_customer(),
                   shipped_order("Delivered", "Delivered"), stored_octocat("override", "override")),
       {{"discord_username", FieldSource::ManualOverride},
        {"github_id", FieldSource::Github},
        {"manual_overrides", FieldSource::Stored},
        {"version", FieldSource::Stored},
        {"discrepancy", FieldSource::None}},
       {.differs_noted = true, .override_wins = true, .override_preserved_noted = true}});
  // The stored record's ids are never taken over.
  cases.push_back({"incomplete customer link and no shipment",
                   incomplete_link_input(),
                   {{"shopify_customer_id", FieldSource::None},
                    {"shopify_order_id", FieldSource::None},
                    {"missing_fields", FieldSource::ShopifyCustomer}},
                   {}});
  // Built without with_stored, which would link a complete customer and shipment and so supply
  // both ids.
  cases.push_back({"stale stored ids are not a source",
                   merge_input(octocat_github(),
                               ShopifyCustomer{.github_login = "octocat", .github_id = "gh-1"},
                               ShopifyShipment{}, stored_octocat("octo", std::nullopt)),
                   {{"shopify_customer_id", FieldSource::None},
                    {"shopify_order_id", FieldSource::None},
                    {"github_id", FieldSource::Github},
                    {"manual_overrides", FieldSource::Stored}},
                   {}});
  cases.push_back({"no stored record and no provider name",
                   merge_input(octocat_github(std::nullopt), linked_customer(), shipped_order()),
                   {{"discord_username", FieldSource::None},
                    {"manual_overrides", FieldSource::None},
                    {"version", FieldSource::None}},
                   {}});
  // Presence decides, not content: "" counts as supplied, unlike the nullopt of the case before.
  cases.push_back({"an empty provider name is a value",
                   merge_input(octocat_github(""), linked_customer(), shipped_order()),
                   {{"discord_username", FieldSource::Github}},
                   {}});
  // The stored name "old" is no fallback: with provider and override both absent, the field has no
  // source. Nothing is noted either, as there is no provider name to compare. manual_overrides
  // still comes from the stored record, though it holds no override for the name.
  cases.push_back(
      {"stored name without override, provider name absent",
       with_stored(std::nullopt, stored_octocat("old", std::nullopt)),
       {{"discord_username", FieldSource::None}, {"manual_overrides", FieldSource::Stored}},
       {}});
  // All three names are "octo", so nothing is noted, yet the source is the override and not the
  // provider that sent the same text.
  cases.push_back({"override equals provider and stored name",
                   with_stored("octo", stored_octocat("octo", "octo")),
                   {{"discord_username", FieldSource::ManualOverride}},
                   {.override_wins = true}});
  // The two notes are independent. Stored "old" against provider "octo" gives the difference note;
  // override "octo" equals the provider's name, so no preserved note follows.
  cases.push_back({"override equals provider, stored name differs",
                   with_stored("octo", stored_octocat("old", "octo")),
                   {{"discord_username", FieldSource::ManualOverride}},
                   {.differs_noted = true, .override_wins = true}});
  // An absent provider name is not compared with the stored one, so no difference is noted, but
  // the override still counts as preserved over it.
  cases.push_back({"override over an absent provider name",
                   with_stored(std::nullopt, stored_octocat("override", "override")),
                   {{"discord_username", FieldSource::ManualOverride}},
                   {.override_wins = true, .override_preserved_noted = true}});
  // The mirror case: the stored name is absent, so there is no difference note, while "override"
  // against "upstream" gives the preserved note.
  cases.push_back({"override without a stored name",
                   with_stored("upstream", stored_octocat(std::nullopt, "override")),
                   {{"discord_username", FieldSource::ManualOverride}},
                   {.override_wins = true, .override_preserved_noted = true}});
  // Stored name and override are both "" and the provider sends "octo", so the empty text both
  // differs and wins.
  cases.push_back(
      {"an empty override is a value and wins",
       with_stored("octo", stored_octocat("", "")),
       {{"discord_username", FieldSource::ManualOverride}},
       {.differs_noted = true, .override_wins = true, .override_preserved_noted = true}});
  // The provider's "octo" replaces the stored "old"; the stored name serves only for the
  // comparison that raises the note.
  cases.push_back(
      {"stored name differs, no override",
       with_stored("octo", stored_octocat("old", std::nullopt)),
       {{"discord_username", FieldSource::Github}, {"manual_overrides", FieldSource::Stored}},
       {.differs_noted = true}});
  cases.push_back({"names that differ only in letter case",
                   with_stored("octo", stored_octocat("Octo", std::nullopt)),
                   {{"discord_username", FieldSource::Github}},
                   {.differs_noted = true}});
  // A stored record supplies its version whatever its value, 0 included.
  for (const std::int64_t version :
       {std::int64_t{0}, std::int64_t{7}, std::numeric_limits<std::int64_t>::min()}) {
    // A test such as version > 0 for the presence of a stored record would pass for 7 but report
    // None for 0 and for the minimum.
    cases.push_back({"the stored version, whatever its value",
                     with_stored("octo", stored_octocat("octo", std::nullopt, version)),
                     {{"version", FieldSource::Stored}},
                     {}});
  }
  return cases;
}

TEST(ExplainMerge, EdgeCasesOfThePrecedence) {
  // The temporary table lives until the loop ends, so the reference into it stays valid.
  for (ProvenanceCase& c : edge_cases()) {
    SCOPED_TRACE(c.name);
    const MergeProvenance provenance = explain_merge(c.input);
    for (const auto& [field, source] : c.sources) {
      SCOPED_TRACE(field);
      const std::optional<FieldProvenance> entry = provenance.find(field);
      // ASSERT rather than EXPECT, because the next line dereferences the optional. A missing
      // entry ends the whole test, later cases included.
      ASSERT_TRUE(entry.has_value());
      EXPECT_EQ(entry->source, source);
    }
    EXPECT_EQ(provenance.discord_username, c.steps);
  }
}

// Every case of the table, each with an input made twice: one for
// explain_merge and one that the merge consumes.
TEST(ExplainMerge, EdgeCasesAgreeWithTheMerge) {
  std::vector<ProvenanceCase> explained = edge_cases();
  std::vector<ProvenanceCase> merged = edge_cases();
  for (std::size_t i = 0; i < explained.size(); ++i) {
    SCOPED_TRACE(explained[i].name);
    const MergeProvenance provenance = explain_merge(explained[i].input);
    // Only the second table's input is moved from; the checker on the next line still reads the
    // first one.
    const MergeResult result = merge_recipient(std::move(merged[i].input));
    EXPECT_EQ(support::provenance_violation(explained[i].input, provenance, result), std::nullopt);
  }
}

// Thousands of random inputs, the same on every run. Each is made twice from
// its seed: one for explain_merge, one that the merge consumes.
TEST(ExplainMerge, AgreesWithTheMergeOnRandomInputs) {
  // Must be large enough for the seeds to reach every pair and step combination listed below; a
  // smaller count can fail those comparisons although the merge is right.
  constexpr std::uint64_t kCases = 4000;
  // The set outlives each provenance, so the field names it views must refer to storage that lasts
  // beyond the loop body.
  std::set<std::pair<std::string_view, FieldSource>> claimed;
  // Flags in the order differs, override wins, override preserved; a vector is used because it has
  // the ordering a set needs.
  std::set<std::vector<bool>> steps_seen;
  for (std::uint64_t seed = 1; seed <= kCases; ++seed) {
    const auto input = support::RandomRecords(seed).record<MergeInput>();
    const MergeProvenance provenance = explain_merge(input);
    const MergeResult result = merge_recipient(support::RandomRecords(seed).record<MergeInput>());
    const std::optional<std::string> violation =
        support::provenance_violation(input, provenance, result);
    // Stops at the first bad seed and prints it, which is enough to rebuild the same input.
    ASSERT_EQ(violation, std::nullopt) << "seed " << seed;
    for (const FieldProvenance& entry : provenance.fields) {
      claimed.emplace(entry.field, entry.source);
    }
    const DiscordUsernameSteps& steps = provenance.discord_username;
    steps_seen.insert({steps.differs_noted, steps.override_wins, steps.override_preserved_noted});
  }

  // The inputs reach every way a field can get its value, and every
  // possible combination of the Discord steps (a preserved-override note
  // only ever follows a winning override).
  const std::set<std::pair<std::string_view, FieldSource>> reachable = {
      {"github_login", FieldSource::Github},
      {"github_id", FieldSource::Github},
      {"shopify_customer_id", FieldSource::ShopifyCustomer},
      {"shopify_customer_id", FieldSource::None},
      {"shopify_order_id", FieldSource::ShopifyShipment},
      {"shopify_order_id", FieldSource::None},
      {"discord_username", FieldSource::ManualOverride},
      {"discord_username", FieldSource::Github},
      {"discord_username", FieldSource::None},
      {"profile_text_1", FieldSource::Github},
      {"profile_text_1", FieldSource::None},
      {"missing_fields", FieldSource::ShopifyCustomer},
      {"discrepancy", FieldSource::None},
      {"manual_overrides", FieldSource::Stored},
      {"manual_overrides", FieldSource::None},
      {"version", FieldSource::Stored},
      {"version", FieldSource::None},
      {"profile_text_5", FieldSource::Github},
      {"profile_text_5", FieldSource::None},
      {"profile_text_7", FieldSource::Github},
      {"profile_text_7", FieldSource::None},
      {"profile_text_8", FieldSource::Github},
      {"profile_text_8", FieldSource::None},
      {"profile_list_1", FieldSource::Github},
      {"profile_list_2", FieldSource::Github},
  };
  // Equality works both ways: a listed pair that never occurs fails, and so does a claim outside
  // the list, such as discord_username from Stored.
  EXPECT_EQ(claimed, reachable);
  // Six of the eight combinations. The two left out have the preserved note without a winning
  // override.
  const std::set<std::vector<bool>> possible_steps = {
      {false, false, false}, {true, false, false}, {false, true, false},
      {true, true, false},   {false, true, true},  {true, true, true},
  };
  EXPECT_EQ(steps_seen, possible_steps);
}

// The checker itself: claims that do not hold are caught.
TEST(ExplainMerge, WrongClaimsAreCaught) {
  const auto input = [] {
    return merge_input(octocat_github("upstream"), linked_customer(), shipped_order(),
                       stored_octocat("override", "override"));
  };
  const MergeInput explained = input();
  const MergeProvenance right = explain_merge(explained);
  const MergeResult result = merge_recipient(input());
  // The unaltered claim must pass first; otherwise the rejections below would prove nothing about
  // the alterations.
  ASSERT_EQ(support::provenance_violation(explained, right, result), std::nullopt);

  // Returns a copy of the correct provenance with just the Discord entry changed. The steps stay
  // correct, so the entry alone has to cause the rejection.
  const auto with_discord = [&](FieldSource source, std::string_view source_field) {
    MergeProvenance wrong = right;
    for (FieldProvenance& entry : wrong.fields) {
      if (entry.field == "discord_username") {
        entry.source = source;
        entry.source_field = source_field;
      }
    }
    return wrong;
  };
  // The provider's name lost to the override.
  EXPECT_NE(support::provenance_violation(
                explained, with_discord(FieldSource::Github, "discord_username"), result),
            std::nullopt);
  // The stored record's own name equals the override, but is only compared.
  EXPECT_NE(support::provenance_violation(
                explained, with_discord(FieldSource::Stored, "discord_username"), result),
            std::nullopt);
  // The merged record does hold a name, so claiming that nothing supplied it is wrong too.
  EXPECT_NE(support::provenance_violation(explained, with_discord(FieldSource::None, ""), result),
            std::nullopt);

  MergeProvenance missed_note = right;
  // The entry stays right and just the note is dropped: "override" was kept over "upstream", so
  // the note is due.
  missed_note.discord_username.override_preserved_noted = false;
  EXPECT_NE(support::provenance_violation(explained, missed_note, result), std::nullopt);

  MergeProvenance no_override = right;
  // The entry still names the override as source and the preserved note is still set, so the
  // cleared flag contradicts both.
  no_override.discord_username.override_wins = false;
  EXPECT_NE(support::provenance_violation(explained, no_override, result), std::nullopt);
}

}  // namespace
}  // namespace service
