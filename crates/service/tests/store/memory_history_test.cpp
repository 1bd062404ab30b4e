// The in-memory store's bound on the versions it keeps per recipient.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "service/service.hpp"
#include "store/history_contract.hpp"

namespace service::history {
namespace {

// With a limit of 3 the oldest versions fall away first, the current one
// counted; what fell away can be neither read nor reverted to, and each
// recipient has a bound of its own.
TEST(MemoryHistoryLimit, KeepsTheNewestVersionsOfEachRecipient) {
  MemoryRecipientStore store(MemoryStoreOptions{.history_limit = 3});
  for (int merge = 0; merge < 5; ++merge) {
    ASSERT_TRUE(merge_and_save(store, merge_input("octocat", "n" + std::to_string(merge))));
  }
  ASSERT_TRUE(merge_and_save(store, merge_input("other", "x")));
  EXPECT_EQ(all_versions(store, "octocat", 2), (std::vector<std::int64_t>{5, 4, 3}));
  EXPECT_EQ(all_versions(store, "other", 2), (std::vector<std::int64_t>{1}));
  EXPECT_FALSE(store.load_version("octocat", 2).value().has_value());
  EXPECT_EQ(revert_recipient(store, "octocat", 2, 5).error(), version_not_found("octocat", 2));
  const auto reverted = revert_recipient(store, "octocat", 3, 5);
  ASSERT_TRUE(reverted.has_value());
  EXPECT_EQ(all_versions(store, "octocat", 10), (std::vector<std::int64_t>{6, 5, 4}));
  EXPECT_EQ(get_recipient_version(store, "octocat", 6).value().record.discord_username, "n2");
}

// Without a limit every version stays; a limit of 1 keeps only the current one.
TEST(MemoryHistoryLimit, ZeroKeepsAllAndOneKeepsTheCurrentVersion) {
  MemoryRecipientStore all;
  MemoryRecipientStore one(MemoryStoreOptions{.history_limit = 1});
  for (int merge = 0; merge < 4; ++merge) {
    ASSERT_TRUE(merge_and_save(all, merge_input("octocat", "n" + std::to_string(merge))));
    ASSERT_TRUE(merge_and_save(one, merge_input("octocat", "n" + std::to_string(merge))));
  }
  EXPECT_EQ(all_versions(all, "octocat", 3), (std::vector<std::int64_t>{4, 3, 2, 1}));
  EXPECT_EQ(all_versions(one, "octocat", 3), (std::vector<std::int64_t>{4}));
  // The provenance still names the version at which each field changed,
  // though that version fell away.
  EXPECT_EQ(
      origin(get_recipient_provenance(one, "octocat").value(), "github_id").changed_at_version, 1);
}

// A store taken over from a repository starts each history at the
// recipient's next save.
TEST(MemoryHistoryLimit, TakenOverRecordsStartTheirHistoryAtTheNextSave) {
  RecipientRepository contents;
  ASSERT_TRUE(contents.save_recipient(MergedRecipient{.github_login = "octocat"}, 0));
  ASSERT_TRUE(contents.save_recipient(MergedRecipient{.github_login = "octocat"}, 1));
  MemoryRecipientStore store(std::move(contents));
  EXPECT_EQ(all_versions(store, "octocat", 3), (std::vector<std::int64_t>{}));
  const auto merged = merge_and_save(store, merge_input("octocat", "a"));
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(merged->version, 3);
  EXPECT_EQ(all_versions(store, "octocat", 3), (std::vector<std::int64_t>{3}));
  ASSERT_TRUE(store.erase_recipient("octocat", 3));
  EXPECT_EQ(store.load_recipient("octocat").value(), std::nullopt);
}

// Whether two views of one type hold equal fields.
template <typename View>
bool same_view(const View& a, const View& b) {
  bool same = true;
  for_each_field(a, b, [&](std::string_view, const auto& left, const auto& right) {
    same = same && left == right;
  });
  return same;
}

// A version's inputs read back exactly as merged: fields the record carries,
// fields it does not, fields that differ from it, empty and absent ones.
TEST(MemoryHistoryInputs, ReadBackExactlyAsMerged) {
  const auto input = [] {
    return MergeInput{
        .github = {.github_id = "",
                   .discord_username = "named",
                   .profile_text_1 = std::nullopt,
                   .profile_text_2 = "kept apart",
                   .github_login = "octocat",
                   .profile_text_5 = "",
                   .profile_list_1 = {"a", ""},
                   .profile_list_2 = {}},
        .shopify_customer = {.github_login = "someone else",
                             .github_id = "",
                             .shopify_customer_id = std::nullopt,
                             .missing_fields = {"shopify_customer_id"}},
        .shopify_shipment = {.order_id = "o-9", .fulfillment_status = "sent"},
    };
  };
  MemoryRecipientStore store;
  // The second merge has a manual override, so the record's name differs
  // from the view's.
  ASSERT_TRUE(merge_and_save(store, input()));
  ASSERT_TRUE(update_manual_overrides(store, "octocat", {.discord_username = "hand"}, 1));
  ASSERT_TRUE(merge_and_save(store, input()));
  for (const std::int64_t version : {1, 3}) {
    SCOPED_TRACE(version);
    const RecipientVersion kept = get_recipient_version(store, "octocat", version).value();
    ASSERT_TRUE(kept.inputs.has_value());
    const MergeInput merged = input();
    EXPECT_TRUE(same_view(kept.inputs->github, merged.github));
    EXPECT_TRUE(same_view(kept.inputs->shopify_customer, merged.shopify_customer));
    EXPECT_TRUE(same_view(kept.inputs->shopify_shipment, merged.shopify_shipment));
  }
  EXPECT_EQ(get_recipient_version(store, "octocat", 3).value().record.discord_username, "hand");
}

}  // namespace
}  // namespace service::history
