// Versions at the edges of their range: what a caller quotes, what a record
// carries, and the increment that must never wrap.
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/version.hpp"
#include "service/service.hpp"

namespace service {
namespace {

// Pins how versions behave at the ends of the 64-bit range, first through detail::next_version
// alone and then through RecipientRepository. A save quotes the version it expects to replace.
// Once a record is stored, only its current version is accepted, while a first save takes any
// quoted number and yields 1. The fixture stores one recipient and keeps a loaded copy, against
// which the tests compare the store after each refused save.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(NextVersion, RaisesByOneUpToTheLimit) {
  struct Case {
    std::int64_t version;
    std::int64_t next;
  };
  for (const Case each :
       std::vector<Case>{{0, 1}, {1, 2}, {41, 42}, {kMax - 1, kMax}, {-1, 0}, {kMin, kMin + 1}}) {
    EXPECT_EQ(detail::next_version(each.version), each.next) << each.version;
  }
}

// Adding one to the largest signed value is undefined behaviour in C++, so the limit has to be
// caught before the addition. The cast discards the result, as only the exception matters here.
TEST(NextVersion, ThrowsAtTheLimitInsteadOfWrapping) {
  EXPECT_THROW(static_cast<void>(detail::next_version(kMax)), std::overflow_error);
}

MergedRecipient record(std::string login, std::string discord, std::int64_t version = 0) {
  return MergedRecipient{
      .github_login = std::move(login),
      .github_id = "gh-1",
      .discord_username = std::move(discord),
      .missing_fields = {"shopify_customer_id"},
      .version = version,
  };
}

// A store holding "octocat" at version 1 with a link, an item and notes.
class StoredAtVersionOne : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(store_.save_recipient(record("octocat", "octo"), 0), 1);
    store_.put_link({.link_id = "l1", .recipient_key = "octocat", .preferred_value = "p"});
    store_.put_item({.item_id = "i1", .link_id = "l1", .label = "first", .active = true});
    store_.store_conflict_notes("octocat", {{.recipient = "octocat", .message = "kept"}});
    // Loaded after the link, item and notes are written, so whatever load_recipient reports of
    // them belongs to the baseline.
    before_ = store_.load_recipient("octocat");
    // Without this check, an absent baseline would equal a later absent load and expect_unchanged
    // would pass on nothing.
    ASSERT_TRUE(before_.has_value());
  }

  // Everything the store answers for "octocat" is as SetUp left it.
  void expect_unchanged() const {
    EXPECT_EQ(store_.load_recipient("octocat"), before_);
    const std::vector<ConflictNote> notes = {{.recipient = "octocat", .message = "kept"}};
    EXPECT_EQ(store_.load_conflict_notes("octocat"), notes);
  }

  RecipientRepository store_;
  std::optional<StoredRecipient> before_;
};

TEST_F(StoredAtVersionOne, ExtremeQuotedVersionsAreRefusedAndChangeNothing) {
  for (const std::int64_t quoted :
       {kMin, std::int64_t{-1}, std::int64_t{0}, std::int64_t{2}, kMax}) {
    // The new name differs from the stored "octo", so a refused save that still wrote would show
    // in expect_unchanged.
    const auto outcome = store_.save_recipient(record("octocat", "replacement"), quoted);
    ASSERT_FALSE(outcome.has_value()) << quoted;
    EXPECT_EQ(outcome.error(), (VersionConflict{.expected_version = quoted, .current_version = 1}));
    expect_unchanged();
  }
  // The same record goes through when 1 is quoted, so the refusals above came from the number
  // alone.
  EXPECT_EQ(store_.save_recipient(record("octocat", "replacement"), 1), 2);
}

TEST_F(StoredAtVersionOne, VersionCarriedByTheRecordIsIgnored) {
  // Quoting the version the record carries is no way past the check.
  for (const std::int64_t carried : {kMin, std::int64_t{-1}, kMax}) {
    // Carried and quoted are equal here, so a check against the record's own version would wrongly
    // accept the save.
    const auto outcome = store_.save_recipient(record("octocat", "replacement", carried), carried);
    EXPECT_EQ(outcome,
              std::unexpected(VersionConflict{.expected_version = carried, .current_version = 1}));
    expect_unchanged();
  }
  // The new version is the stored 1 raised to 2; raising the carried kMax instead would overflow.
  ASSERT_EQ(store_.save_recipient(record("octocat", "replacement", kMax), 1), 2);
  EXPECT_EQ(store_.load_recipient("octocat")->record.version, 2);
}

TEST(FirstSave, SucceedsWithVersionOneWhateverIsQuotedOrCarried) {
  for (const std::int64_t version : {kMin, std::int64_t{-1}, std::int64_t{0}, kMax}) {
    // A new store each round keeps every save a first one; a shared store would refuse the second
    // round.
    RecipientRepository store;
    EXPECT_EQ(store.save_recipient(record("octocat", "octo", version), version), 1) << version;
    EXPECT_EQ(store.load_recipient("octocat")->record.version, 1);
  }
}

}  // namespace
}  // namespace service
