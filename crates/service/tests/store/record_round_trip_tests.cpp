// Any record saved and loaded back is the record that was saved, field for
// field: absent texts stay absent, empty ones empty, and no byte is lost.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/db/repository.hpp"

namespace service {
namespace {

// Compares one field at a time, so a failure names the field that changed, and goes on after a
// mismatch so that the others are still reported. A field added to MergedRecipient needs a line
// here, or its loss would pass unnoticed.
void expect_same_fields(const MergedRecipient& actual, const MergedRecipient& expected) {
  EXPECT_EQ(actual.github_login, expected.github_login);
  EXPECT_EQ(actual.github_id, expected.github_id);
  EXPECT_EQ(actual.shopify_customer_id, expected.shopify_customer_id);
  EXPECT_EQ(actual.shopify_order_id, expected.shopify_order_id);
  EXPECT_EQ(actual.discord_username, expected.discord_username);
  EXPECT_EQ(actual.profile_text_1, expected.profile_text_1);
  EXPECT_EQ(actual.missing_fields, expected.missing_fields);
  EXPECT_EQ(actual.discrepancy.detected, expected.discrepancy.detected);
  EXPECT_EQ(actual.discrepancy.message, expected.discrepancy.message);
  EXPECT_EQ(actual.manual_overrides.discord_username, expected.manual_overrides.discord_username);
  EXPECT_EQ(actual.version, expected.version);
  EXPECT_EQ(actual.profile_text_5, expected.profile_text_5);
  EXPECT_EQ(actual.profile_text_7, expected.profile_text_7);
  EXPECT_EQ(actual.profile_text_8, expected.profile_text_8);
  EXPECT_EQ(actual.profile_list_1, expected.profile_list_1);
  EXPECT_EQ(actual.profile_list_2, expected.profile_list_2);
}

// Draws records from one seeded generator. Each draw moves the generator on, so the values depend
// on the order of the calls: one draw more or less changes all that follow.
class RandomRecords {
 public:
  explicit RandomRecords(std::uint64_t seed) : random_(seed) {}

  // Texts of the lengths where an encoding of lengths changes (one, two and
  // three bytes of length), with any byte value, NUL included.
  std::string text() {
    // With seven bits of length to a byte, 127 is the largest length that fits one byte and 16383
    // the largest that fits two; 128 and 16384 are the first that need one more.
    static constexpr auto kLengths =
        std::to_array<std::size_t>({0, 1, 15, 16, 126, 127, 128, 300, 16383, 16384});
    std::string text(kLengths.at(pick(kLengths.size())), '\0');
    for (char& byte : text) {
      // The draw is 0 to 255; the cast folds 128 to 255 into negative values where char is signed,
      // so every bit pattern can occur.
      byte = static_cast<char>(pick(256));
    }
    return text;
  }
  std::optional<std::string> optional_text() {
    // One text in three is absent. Of the others about one in ten has length 0, so absent and
    // empty texts both turn up among the draws.
    if (pick(3) == 0) {
      return std::nullopt;
    }
    return text();
  }
  std::vector<std::string> list() {
    // Zero stands twice, so two lists in seven are empty; 127 and 128 put the number of entries
    // across the same one-byte limit as the text lengths.
    static constexpr auto kSizes = std::to_array<std::size_t>({0, 0, 1, 3, 127, 128, 200});
    std::vector<std::string> list(kSizes.at(pick(kSizes.size())));
    for (std::string& entry : list) {
      // One entry in four is zero to two NUL bytes, the others zero to 39 letters. Either branch
      // can give an empty entry, which must still count as an entry when the list is loaded.
      entry = pick(4) == 0 ? std::string(pick(3), '\0') : std::string(pick(40), 'e');
    }
    return list;
  }
  MergedRecipient record(std::string login) {
    // Initializers in braces are evaluated in the order written, so a seed gives the same draws to
    // the same fields. The login comes from the caller, who needs it to load the record again.
    return MergedRecipient{
        .github_login = std::move(login),
        .github_id = optional_text(),
        .shopify_customer_id = optional_text(),
        .shopify_order_id = optional_text(),
        .discord_username = optional_text(),
        .profile_text_1 = optional_text(),
        .missing_fields = list(),
        .discrepancy = {.detected = pick(2) == 0, .message = optional_text()},
        .manual_overrides = {.discord_username = optional_text()},
        .version = kVersions.at(pick(kVersions.size())),
        .profile_text_5 = optional_text(),
        .profile_text_7 = optional_text(),
        .profile_text_8 = optional_text(),
        .profile_list_1 = list(),
        .profile_list_2 = list(),
    };
  }

 private:
  // What a caller's record may carry; the store replaces it on every save.
  static constexpr auto kVersions =
      std::to_array<std::int64_t>({0, 1, -1, std::numeric_limits<std::int64_t>::min(),
                                   std::numeric_limits<std::int64_t>::max()});

  // The distribution includes both its ends, hence count - 1: pick(3) gives 0, 1 or 2. The count
  // must be at least 1, as 0 would wrap round to the largest size_t.
  std::size_t pick(std::size_t count) {
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_);
  }

  std::mt19937_64 random_;
};

TEST(StoredRecord, EveryFieldComesBackAsSavedThroughFirstSavesAndReplacements) {
  RandomRecords records(7);
  // One store serves all rounds: round 0 saves each login for the first time and the 49 later
  // rounds replace it, often with a record of quite another size.
  RecipientRepository store;
  // The length 10 is given because a string built from the bare literal would end at the NUL and
  // leave the key "nul".
  const std::vector<std::string> logins = {"octocat", "", std::string("nul\0inside", 10),
                                           std::string(200, 'L')};
  for (int round = 0; round < 50; ++round) {
    for (const std::string& login : logins) {
      SCOPED_TRACE("round " + std::to_string(round) + ", login of " + std::to_string(login.size()) +
                   " bytes");
      MergedRecipient saved = records.record(login);
      // Before round n a login has been saved n times and stands at version n, so the round number
      // is the version to quote; 0 goes with a login not stored yet.
      const auto version = store.save_recipient(saved, round);
      ASSERT_EQ(version, round + 1);
      // The drawn version, which may be negative or extreme, must not come back. What is expected
      // is the version the store assigned.
      saved.version = round + 1;
      const std::optional<StoredRecipient> loaded = store.load_recipient(login);
      ASSERT_TRUE(loaded.has_value());
      expect_same_fields(loaded->record, saved);
    }
  }
}

TEST(StoredRecord, AbsentAndEmptyTextsAndListsStayApart) {
  // The three records differ only in ways a careless encoding would blur: nothing set, everything
  // set but empty, and texts of NUL bytes alone. An absent optional never equals one holding an
  // empty string, so taking one for the other fails the comparison.
  const std::vector<MergedRecipient> cases = {
      {.github_login = "all-absent"},
      {.github_login = "all-empty",
       .github_id = "",
       .shopify_customer_id = "",
       .shopify_order_id = "",
       .discord_username = "",
       .profile_text_1 = "",
       .missing_fields = {""},
       .discrepancy = {.detected = true, .message = ""},
       .manual_overrides = {.discord_username = ""},
       .profile_text_5 = "",
       .profile_text_7 = "",
       .profile_text_8 = "",
       .profile_list_1 = {"", ""},
       .profile_list_2 = {""}},
      {.github_login = "only-nul-bytes",
       .github_id = std::string(1, '\0'),
       .profile_text_8 = std::string(3, '\0'),
       .profile_list_2 = {std::string(2, '\0'), ""}},
  };
  RecipientRepository store;
  for (const MergedRecipient& record : cases) {
    SCOPED_TRACE(record.github_login);
    // Each case has its own login, so each is a first save and gets version 1.
    ASSERT_EQ(store.save_recipient(record, 0), 1);
    MergedRecipient expected = record;
    expected.version = 1;
    const std::optional<StoredRecipient> loaded = store.load_recipient(record.github_login);
    ASSERT_TRUE(loaded.has_value());
    expect_same_fields(loaded->record, expected);
  }
}

TEST(StoredRecord, RefusedSaveReportsExtremeQuotedVersionsAndKeepsTheRecord) {
  // Version 1 is left out, as it is the one the store would accept once the first save is done.
  const std::vector<std::int64_t> quoted = {0, 2, -1, std::numeric_limits<std::int64_t>::min(),
                                            std::numeric_limits<std::int64_t>::max()};
  RecipientRepository store;
  const MergedRecipient first{.github_login = "octocat", .github_id = "gh-1"};
  // With nothing stored under the login, even the smallest quoted version is accepted and the
  // record starts at version 1.
  ASSERT_EQ(store.save_recipient(first, std::numeric_limits<std::int64_t>::min()), 1);
  for (const std::int64_t version : quoted) {
    SCOPED_TRACE(version);
    // The refused record carries "gh-2", so a save that wrote before it checked would show in the
    // comparison below.
    const auto refused = store.save_recipient(
        MergedRecipient{.github_login = "octocat", .github_id = "gh-2"}, version);
    ASSERT_FALSE(refused.has_value());
    // The conflict must give back the quoted number unchanged, extremes included. The current
    // version stays 1 through the loop because no save gets in.
    EXPECT_EQ(refused.error(),
              (VersionConflict{.expected_version = version, .current_version = 1}));
    MergedRecipient expected = first;
    expected.version = 1;
    expect_same_fields(store.load_recipient("octocat")->record, expected);
  }
}

TEST(StoredRecord, CopiesOfTheStoreAreIndependent) {
  RecipientRepository store;
  ASSERT_EQ(store.save_recipient(MergedRecipient{.github_login = "octocat", .github_id = "a"}, 0),
            1);
  store.put_link(RecipientLink{.link_id = "l1", .recipient_key = "octocat"});
  store.put_item(LinkedItem{.item_id = "i1", .link_id = "l1", .active = true});
  const RecipientRepository copy = store;

  // Each kind of content is changed after the copy was made: the record is replaced, link l1 is
  // pointed at another recipient and a second item is added.
  ASSERT_EQ(store.save_recipient(MergedRecipient{.github_login = "octocat", .github_id = "b"}, 1),
            2);
  store.put_link(RecipientLink{.link_id = "l1", .recipient_key = "hubot"});
  store.put_item(LinkedItem{.item_id = "i2", .link_id = "l1", .active = true});

  // Had the copy shared its contents with the store, it would now show "b" at version 2, the link
  // gone over to "hubot", or item i2.
  const std::optional<StoredRecipient> loaded = copy.load_recipient("octocat");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->record.github_id, "a");
  EXPECT_EQ(loaded->record.version, 1);
  ASSERT_EQ(loaded->links.size(), 1U);
  EXPECT_EQ(loaded->links[0].recipient_key, "octocat");
  ASSERT_EQ(loaded->items.size(), 1U);
  EXPECT_EQ(loaded->items[0].item_id, "i1");
}

}  // namespace
}  // namespace service
