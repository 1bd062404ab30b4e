// A save over a record whose version is at the counter's limit. The store's
// sources are linked here with a stand-in for the version increment whose
// limit is kLimit instead of INT64_MAX, so that a few saves reach it; it
// throws exactly as the real increment does at INT64_MAX.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/service.hpp"
#include "tables/version.hpp"

namespace service::detail {

namespace {
constexpr std::int64_t kLimit = 3;
}  // namespace

std::int64_t next_version(std::int64_t version) {
  if (version >= kLimit) {
    throw std::overflow_error("recipient version counter overflow");
  }
  return version + 1;
}

}  // namespace service::detail

namespace service {
namespace {

MergedRecipient record(std::string discord) {
  return MergedRecipient{.github_login = "octocat", .discord_username = std::move(discord)};
}

TEST(VersionAtLimit, SaveThrowsOverflowAndLeavesTheStoreAsItWas) {
  RecipientRepository store;
  ASSERT_EQ(store.save_recipient(record("first"), 0), 1);
  ASSERT_EQ(store.save_recipient(record("second"), 1), 2);
  ASSERT_EQ(store.save_recipient(record("at the limit"), 2), 3);
  ASSERT_EQ(store.save_recipient(MergedRecipient{.github_login = "other"}, 0), 1);
  store.put_link({.link_id = "l1", .recipient_key = "octocat"});
  store.put_item({.item_id = "i1", .link_id = "l1", .label = "item", .active = true});
  const std::vector<ConflictNote> notes = {{.recipient = "octocat", .message = "kept"}};
  store.store_conflict_notes("octocat", notes);
  const std::optional<StoredRecipient> before = store.load_recipient("octocat");
  const std::optional<StoredRecipient> other_before = store.load_recipient("other");
  ASSERT_TRUE(before.has_value());
  ASSERT_EQ(before->record.version, 3);

  EXPECT_THROW(static_cast<void>(store.save_recipient(record("past the limit"), 3)),
               std::overflow_error);
  EXPECT_EQ(store.load_recipient("octocat"), before);
  EXPECT_EQ(store.load_recipient("other"), other_before);
  EXPECT_EQ(store.load_conflict_notes("octocat"), notes);

  // The version check still comes first, and the other keys still take saves.
  EXPECT_EQ(store.save_recipient(record("stale"), 2),
            std::unexpected(VersionConflict{.expected_version = 2, .current_version = 3}));
  EXPECT_EQ(store.save_recipient(MergedRecipient{.github_login = "other"}, 1), 2);
  EXPECT_EQ(store.load_recipient("octocat"), before);
}

// The shared store and the operations over it give the version limit's
// error as a value, and change nothing, the change feed included.
TEST(VersionAtLimit, SharedStoreAndItsOperationsGiveTheLimitsErrorAndChangeNothing) {
  MemoryRecipientStore store;
  ASSERT_EQ(store.save_recipient(record("first"), 0, std::nullopt), 1);
  ASSERT_EQ(store.save_recipient(record("second"), 1, std::nullopt), 2);
  const std::vector<ConflictNote> notes = {{.recipient = "octocat", .message = "kept"}};
  ASSERT_EQ(store.save_recipient(record("at the limit"), 2, notes), 3);
  const auto before = store.load_recipient("octocat");
  ASSERT_TRUE(before.has_value() && before->has_value());
  const auto feed_before = store.read_changes(std::nullopt, feed_page_limit);
  ASSERT_TRUE(feed_before.has_value());
  ASSERT_EQ(feed_before->entries.size(), 3U);
  const StoreError limit = version_limit_reached("octocat");
  EXPECT_EQ(limit.code(), StoreError::Code::Conflict);
  EXPECT_EQ(limit.message(),
            "the version of recipient octocat is at its limit; it cannot be saved again");

  EXPECT_EQ(store.save_recipient(record("past the limit"), 3,
                                 std::vector<ConflictNote>{{.recipient = "octocat"}}),
            std::unexpected(limit));
  EXPECT_EQ(update_manual_overrides(store, "octocat", {.discord_username = "override"}, 3),
            std::unexpected(limit));
  const auto merged = merge_and_save(
      store, MergeInput{.github = {.discord_username = "merged", .github_login = "octocat"}});
  ASSERT_FALSE(merged.has_value());
  EXPECT_EQ(merged.error(), limit);

  EXPECT_EQ(store.load_recipient("octocat"), before);
  EXPECT_EQ(store.load_conflict_notes("octocat"), notes);
  // The refused saves left no entry in the change feed.
  EXPECT_EQ(store.read_changes(std::nullopt, feed_page_limit), feed_before);
}

}  // namespace
}  // namespace service
