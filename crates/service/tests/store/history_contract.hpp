#pragma once

// The history every shared store keeps, written once as a typed test suite:
// each accepted save is a version with its record, notes, provenance, actor,
// time, kind and (for a merge) inputs; listing pages newest first without
// skipping or repeating; a revert saves an earlier version again as a new
// one; an erasure removes the recipient whole.
//
// A store takes part through a type S, default-constructible, whose
// `std::unique_ptr<RecipientStore> operator()()` makes a fresh, empty store
// (the same factory the concurrency suite takes). A store opts in by
// instantiating the suite:
//   INSTANTIATE_TYPED_TEST_SUITE_P(Memory, HistoryContract, NewMemoryStore);
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/service.hpp"
#include "support/printers.hpp"

namespace service::history {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// The providers' views of `login` as one merge reports them.
inline MergeInput merge_input(std::string login, std::string discord, std::string profile = "p") {
  return MergeInput{
      .github = {.github_id = "gh-1",
                 .discord_username = std::move(discord),
                 .profile_text_1 = std::move(profile),
                 .github_login = std::move(login)},
      .shopify_customer = {.shopify_customer_id = "shop-1"},
      .shopify_shipment = {.order_id = "o1"},
  };
}

inline WriteContext by(std::string actor) {
  return WriteContext{.actor = std::move(actor)};
}

// The value of `result`, or a failure of the test naming `what`.
template <typename T, typename E>
T served(std::expected<T, E> result, std::string_view what) {
  if (!result) {
    ADD_FAILURE() << what << " failed";
    throw std::runtime_error("the store did not serve the call");
  }
  return *std::move(result);
}

// The version numbers of every kept version, newest first, paging by `page_size`.
inline std::vector<std::int64_t> all_versions(RecipientStore& store, std::string_view key,
                                              std::size_t page_size) {
  std::vector<std::int64_t> numbers;
  std::optional<std::string> token;
  for (bool more = true; more;) {
    VersionPage page = served(list_recipient_versions(store, key, page_size, token), "listing");
    for (const VersionSummary& summary : page.versions) {
      numbers.push_back(summary.version);
    }
    token = std::move(page.next_page_token);
    more = token.has_value();
  }
  return numbers;
}

inline const FieldOrigin& origin(const RecordProvenance& provenance, std::string_view field) {
  const FieldOrigin* found = provenance.find(field);
  if (found == nullptr) {
    throw std::logic_error("no such field");
  }
  return *found;
}

template <typename Factory>
class HistoryContract : public ::testing::Test {
 protected:
  HistoryContract() : store_(Factory{}()) {}
  RecipientStore& store() { return *store_; }

 private:
  std::unique_ptr<RecipientStore> store_;
};

TYPED_TEST_SUITE_P(HistoryContract);

// A table of merges, overrides and reverts: each is kept whole, the
// listing names its kind, actor and changed fields, and the provenance
// follows the fields that changed.
TYPED_TEST_P(HistoryContract, KeepsEveryMergeOverrideAndRevert) {
  RecipientStore& store = this->store();
  const SaveTime before =
      std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
  const SavedMerge first =
      served(merge_and_save(store, merge_input("octocat", "a"), by("alice")), "first merge");
  ASSERT_EQ(first.version, 1);
  ASSERT_EQ(update_manual_overrides(store, "octocat", {.discord_username = "hand"}, 1, by("bob")),
            2);
  const SavedMerge third =
      served(merge_and_save(store, merge_input("octocat", "b", "q"), by("carol")), "second merge");
  ASSERT_EQ(third.version, 3);
  const auto reverted = revert_recipient(store, "octocat", 1, 3, by("dave"));
  ASSERT_TRUE(reverted.has_value());
  EXPECT_EQ(reverted->version, 4);
  const SaveTime after =
      std::chrono::ceil<std::chrono::microseconds>(std::chrono::system_clock::now());

  const VersionPage page =
      served(list_recipient_versions(store, "octocat", 10, std::nullopt), "listing");
  EXPECT_FALSE(page.next_page_token.has_value());
  struct Expected {
    std::int64_t version;
    ChangeKind kind;
    const char* actor;
  };
  const std::vector<Expected> expected = {{4, ChangeKind::Revert, "dave"},
                                          {3, ChangeKind::Merge, "carol"},
                                          {2, ChangeKind::Override, "bob"},
                                          {1, ChangeKind::Merge, "alice"}};
  ASSERT_EQ(page.versions.size(), expected.size());
  for (std::size_t index = 0; index < expected.size(); ++index) {
    SCOPED_TRACE(expected[index].version);
    const VersionSummary& summary = page.versions[index];
    EXPECT_EQ(summary.version, expected[index].version);
    EXPECT_EQ(summary.kind, expected[index].kind);
    EXPECT_EQ(summary.actor, expected[index].actor);
    EXPECT_GE(summary.saved_at, before);
    EXPECT_LE(summary.saved_at, after);
  }
  EXPECT_THAT(page.versions[2].changed_fields, ElementsAre("manual_overrides"));
  EXPECT_THAT(page.versions[1].changed_fields,
              UnorderedElementsAre("discord_username", "profile_text_1", "discrepancy"));
  EXPECT_THAT(page.versions[0].changed_fields,
              UnorderedElementsAre("discord_username", "profile_text_1", "discrepancy",
                                   "manual_overrides"));

  const RecipientVersion v1 = served(get_recipient_version(store, "octocat", 1), "version 1");
  const RecipientVersion v2 = served(get_recipient_version(store, "octocat", 2), "version 2");
  const RecipientVersion v3 = served(get_recipient_version(store, "octocat", 3), "version 3");
  const RecipientVersion v4 = served(get_recipient_version(store, "octocat", 4), "version 4");

  // The first merge: its inputs, every field changed at 1 by alice.
  EXPECT_EQ(v1.record.discord_username, "a");
  ASSERT_TRUE(v1.inputs.has_value());
  EXPECT_EQ(v1.inputs->github.discord_username, "a");
  EXPECT_EQ(v1.inputs->shopify_shipment.order_id, "o1");
  for (const FieldOrigin& field : v1.provenance.fields) {
    EXPECT_EQ(field.changed_at_version, 1) << field.field;
    EXPECT_EQ(field.actor, "alice") << field.field;
    EXPECT_EQ(field.saved_at, v1.saved_at) << field.field;
  }
  EXPECT_EQ(origin(v1.provenance, "discord_username").source, FieldSource::Github);
  EXPECT_EQ(origin(v1.provenance, "shopify_customer_id").source, FieldSource::ShopifyCustomer);
  EXPECT_EQ(origin(v1.provenance, "shopify_order_id").source, FieldSource::ShopifyShipment);
  EXPECT_EQ(origin(v1.provenance, "manual_overrides").source, FieldSource::None);

  // The override: only the overrides changed; the name follows at the next merge.
  EXPECT_FALSE(v2.inputs.has_value());
  EXPECT_EQ(v2.record.discord_username, "a");
  EXPECT_EQ(v2.record.manual_overrides.discord_username, "hand");
  EXPECT_EQ(v2.conflict_notes, v1.conflict_notes);
  EXPECT_EQ(origin(v2.provenance, "manual_overrides").source, FieldSource::ManualOverride);
  EXPECT_EQ(origin(v2.provenance, "manual_overrides").changed_at_version, 2);
  EXPECT_EQ(origin(v2.provenance, "manual_overrides").actor, "bob");
  EXPECT_EQ(origin(v2.provenance, "discord_username").changed_at_version, 1);
  EXPECT_EQ(origin(v2.provenance, "discord_username").actor, "alice");
  EXPECT_EQ(origin(v2.provenance, "discord_username").saved_at, v1.saved_at);

  // The second merge: the override wins, and its notes are kept with it.
  EXPECT_EQ(v3.record.discord_username, "hand");
  EXPECT_EQ(v3.conflict_notes, third.conflict_notes);
  EXPECT_FALSE(v3.conflict_notes.empty());
  EXPECT_EQ(origin(v3.provenance, "discord_username").source, FieldSource::ManualOverride);
  EXPECT_EQ(origin(v3.provenance, "discord_username").changed_at_version, 3);
  EXPECT_EQ(origin(v3.provenance, "manual_overrides").changed_at_version, 2);
  EXPECT_EQ(origin(v3.provenance, "github_id").changed_at_version, 1);

  // The revert: version 1's record, notes and sources as version 4.
  MergedRecipient expected_record = v1.record;
  expected_record.version = 4;
  EXPECT_EQ(v4.record, expected_record);
  EXPECT_EQ(v4.conflict_notes, v1.conflict_notes);
  EXPECT_FALSE(v4.inputs.has_value());
  EXPECT_EQ(origin(v4.provenance, "discord_username").source, FieldSource::Github);
  EXPECT_EQ(origin(v4.provenance, "discord_username").changed_at_version, 4);
  EXPECT_EQ(origin(v4.provenance, "discord_username").actor, "dave");
  EXPECT_EQ(origin(v4.provenance, "manual_overrides").source, FieldSource::None);
  EXPECT_EQ(origin(v4.provenance, "manual_overrides").changed_at_version, 4);
  EXPECT_EQ(origin(v4.provenance, "github_id").changed_at_version, 1);
  EXPECT_EQ(origin(v4.provenance, "github_id").actor, "alice");
  EXPECT_EQ(origin(v4.provenance, "version").changed_at_version, 4);

  // The current state is the revert's, and the provenance route reads it.
  const auto stored = served(store.load_recipient("octocat"), "load");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->record, expected_record);
  EXPECT_EQ(served(store.load_conflict_notes("octocat"), "notes"), v1.conflict_notes);
  EXPECT_EQ(served(get_recipient_provenance(store, "octocat"), "provenance"), v4.provenance);
  EXPECT_EQ(reverted->snapshot, get_recipient_snapshot(store, "octocat"));
}

// Pages hold at most their size, newest first, and end at version 1; a
// token keeps its place while new versions arrive; tokens no listing gave
// out are refused.
TYPED_TEST_P(HistoryContract, PagesNeverSkipOrRepeat) {
  RecipientStore& store = this->store();
  for (int merge = 0; merge < 7; ++merge) {
    ASSERT_TRUE(merge_and_save(store, merge_input("octocat", "n" + std::to_string(merge))));
  }
  EXPECT_EQ(all_versions(store, "octocat", 3), (std::vector<std::int64_t>{7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(all_versions(store, "octocat", 7), (std::vector<std::int64_t>{7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(all_versions(store, "octocat", 0).size(), 7U) << "a page holds at least one";

  const VersionPage first =
      served(list_recipient_versions(store, "octocat", 2, std::nullopt), "first page");
  ASSERT_TRUE(first.next_page_token.has_value());
  ASSERT_TRUE(merge_and_save(store, merge_input("octocat", "later")));
  ASSERT_TRUE(merge_and_save(store, merge_input("octocat", "later still")));
  const VersionPage second =
      served(list_recipient_versions(store, "octocat", 2, *first.next_page_token), "second page");
  ASSERT_EQ(second.versions.size(), 2U);
  EXPECT_EQ(second.versions[0].version, 5);
  EXPECT_EQ(second.versions[1].version, 4);

  for (const std::string_view token :
       {"", "x", "p", "p0", "p01", "pzz", "P7", "p-1", "p 7", "p8000000000000000", "7"}) {
    SCOPED_TRACE(token);
    const auto listed = list_recipient_versions(store, "octocat", 2, token);
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().code(), StoreError::Code::InvalidArgument) << listed.error();
  }
  const auto unknown = list_recipient_versions(store, "nobody", 2, std::nullopt);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), recipient_not_found("nobody"));
}

// Versions never stored are absent; a revert fails without changing
// anything when it is stale, its version is not kept, or the recipient is
// not stored; neither an override nor a revert brings back a recipient.
TYPED_TEST_P(HistoryContract, RefusedRevertsAndAbsentVersionsChangeNothing) {
  RecipientStore& store = this->store();
  ASSERT_TRUE(merge_and_save(store, merge_input("octocat", "a")));
  ASSERT_TRUE(merge_and_save(store, merge_input("octocat", "b")));
  for (const std::int64_t absent : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{3},
                                    std::numeric_limits<std::int64_t>::max()}) {
    SCOPED_TRACE(absent);
    EXPECT_EQ(served(store.load_version("octocat", absent), "load version"), std::nullopt);
    EXPECT_EQ(get_recipient_version(store, "octocat", absent).error(),
              version_not_found("octocat", absent));
  }
  EXPECT_EQ(get_recipient_version(store, "nobody", 1).error(), recipient_not_found("nobody"));
  EXPECT_EQ(get_recipient_provenance(store, "nobody").error(), recipient_not_found("nobody"));

  struct Case {
    const char* name = "";
    std::string_view key;
    std::int64_t to_version = 0;
    std::int64_t expected_version = 0;
    StoreError error;
  };
  const std::vector<Case> cases = {
      {"stale", "octocat", 1, 1,
       StoreError::version_conflict("octocat", {.expected_version = 1, .current_version = 2})},
      {"ahead", "octocat", 1, 3,
       StoreError::version_conflict("octocat", {.expected_version = 3, .current_version = 2})},
      {"never stored", "octocat", 5, 2, version_not_found("octocat", 5)},
      {"version 0", "octocat", 0, 2, version_not_found("octocat", 0)},
      {"no recipient", "nobody", 1, 1, recipient_not_found("nobody")},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(revert_recipient(store, test.key, test.to_version, test.expected_version).error(),
              test.error);
  }
  EXPECT_EQ(all_versions(store, "octocat", 10), (std::vector<std::int64_t>{2, 1}));
  EXPECT_EQ(update_manual_overrides(store, "nobody", {}, 0).error(), recipient_not_found("nobody"));
  VersionChange revert{.kind = ChangeKind::Revert, .actor = "x", .sources = {}, .inputs = {}};
  EXPECT_EQ(store.save_version(MergedRecipient{.github_login = "nobody"}, 0, std::nullopt,
                               std::move(revert)),
            std::unexpected(recipient_not_found("nobody")));
  EXPECT_EQ(served(store.load_recipient("nobody"), "load"), std::nullopt);

  // Reverting to the current version saves a copy, changing no field.
  const auto same = revert_recipient(store, "octocat", 2, 2);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->version, 3);
  const RecipientVersion copy = served(get_recipient_version(store, "octocat", 3), "copy");
  EXPECT_EQ(copy.kind, ChangeKind::Revert);
  EXPECT_THAT(changed_fields(copy.provenance), IsEmpty());
}

// An erasure removes the record, its notes, its history, its links and
// their items, and nothing of anyone else's; a stale one removes nothing;
// the login merged again starts at version 1.
TYPED_TEST_P(HistoryContract, ErasureRemovesTheRecipientWhole) {
  RecipientStore& store = this->store();
  for (const char* login : {"octocat", "other"}) {
    ASSERT_TRUE(merge_and_save(store, merge_input(login, "a")));
    ASSERT_TRUE(merge_and_save(store, merge_input(login, "b")));
    ASSERT_TRUE(store.store_conflict_notes(login, {{.recipient = login, .message = "kept"}}));
    const std::string link = std::string(login) + "-link";
    ASSERT_TRUE(store.put_link({.link_id = link, .recipient_key = login, .preferred_value = "v"}));
    ASSERT_TRUE(store.put_item(
        {.item_id = std::string(login) + "-item", .link_id = link, .label = "l", .active = true}));
    // No load returns an inactive item, but it is the recipient's all the same.
    ASSERT_TRUE(store.put_item({.item_id = std::string(login) + "-inactive",
                                .link_id = link,
                                .label = "l",
                                .active = false}));
  }
  const auto other_before = served(store.load_recipient("other"), "load other");

  EXPECT_EQ(store.erase_recipient("octocat", 1),
            std::unexpected(StoreError::version_conflict(
                "octocat", {.expected_version = 1, .current_version = 2})));
  EXPECT_EQ(all_versions(store, "octocat", 10), (std::vector<std::int64_t>{2, 1}));
  EXPECT_EQ(store.erase_recipient("nobody", 1), std::unexpected(recipient_not_found("nobody")));

  ASSERT_TRUE(store.erase_recipient("octocat", 2));
  EXPECT_EQ(served(store.load_recipient("octocat"), "load"), std::nullopt);
  EXPECT_THAT(served(store.load_conflict_notes("octocat"), "notes"), IsEmpty());
  EXPECT_EQ(served(store.load_version("octocat", 1), "version 1"), std::nullopt);
  EXPECT_EQ(served(store.load_version("octocat", std::nullopt), "current"), std::nullopt);
  EXPECT_EQ(list_recipient_versions(store, "octocat", 10, std::nullopt).error(),
            recipient_not_found("octocat"));
  EXPECT_EQ(get_recipient_snapshot(store, "octocat").error(), recipient_not_found("octocat"));
  EXPECT_EQ(served(store.remove_link("octocat-link"), "remove link"), false);
  EXPECT_EQ(served(store.remove_item("octocat-item"), "remove item"), false);
  EXPECT_EQ(served(store.remove_item("octocat-inactive"), "remove inactive item"), false);
  EXPECT_EQ(served(store.remove_item("other-inactive"), "remove other's inactive item"), true);
  EXPECT_EQ(store.erase_recipient("octocat", 2), std::unexpected(recipient_not_found("octocat")));

  const SavedMerge again =
      served(merge_and_save(store, merge_input("octocat", "c"), by("erin")), "merge again");
  EXPECT_EQ(again.version, 1);
  EXPECT_EQ(again.snapshot.link_count, 0U);
  EXPECT_EQ(all_versions(store, "octocat", 10), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(served(get_recipient_version(store, "octocat", 1), "new 1").record.discord_username,
            "c");

  EXPECT_EQ(served(store.load_recipient("other"), "load other"), other_before);
  EXPECT_EQ(all_versions(store, "other", 10), (std::vector<std::int64_t>{2, 1}));
}

REGISTER_TYPED_TEST_SUITE_P(HistoryContract, KeepsEveryMergeOverrideAndRevert,
                            PagesNeverSkipOrRepeat, RefusedRevertsAndAbsentVersionsChangeNothing,
                            ErasureRemovesTheRecipientWhole);

}  // namespace service::history
