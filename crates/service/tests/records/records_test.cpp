/*
 * Fixes the value semantics of the service's records, partly at compile time and partly at run
 * time. The static assertions split the types into move-only inputs and results and copyable
 * stored values, and require all of them to be aggregates. The tests then check that defaults are
 * empty and that changing a copy never reaches its source, using support helpers that fill or
 * inspect a record's fields.
 */
#include <type_traits>

#include <gtest/gtest.h>

#include "service/service.hpp"
#include "support/printers.hpp"
#include "support/record_values.hpp"

namespace service {
namespace {

// Inputs and results are consumed, never duplicated: copying one must not
// compile, while moving stays cheap and cannot throw.
template <typename Record>
constexpr bool kMoveOnly =
    !std::is_copy_constructible_v<Record> && !std::is_copy_assignable_v<Record> &&
    std::is_nothrow_move_constructible_v<Record> && std::is_nothrow_move_assignable_v<Record>;

// An aggregate cannot declare constructors in C++20, so the ban on copying has to come from a
// member or base that is itself move-only. Likewise, one member whose move may throw is enough to
// break the nothrow half.
static_assert(kMoveOnly<MergeInput>);
static_assert(kMoveOnly<GithubIdentity>);
static_assert(kMoveOnly<ShopifyCustomer>);
static_assert(kMoveOnly<ShopifyShipment>);
static_assert(kMoveOnly<MergeResult>);

// Stored values are handed out as copies.
template <typename Record>
constexpr bool kCopyable =
    std::is_copy_constructible_v<Record> && std::is_copy_assignable_v<Record>;

static_assert(kCopyable<MergedRecipient>);
// MergedRecipient holds this type and ManualOverrides as members, so it would stop being copyable
// if either did.
static_assert(kCopyable<Discrepancy>);
static_assert(kCopyable<ManualOverrides>);
static_assert(kCopyable<ConflictNote>);
static_assert(kCopyable<RecipientLink>);
static_assert(kCopyable<LinkedItem>);

// Every record stays a plain aggregate, built field by field.
static_assert(std::is_aggregate_v<MergeInput> && std::is_aggregate_v<GithubIdentity> &&
              std::is_aggregate_v<ShopifyCustomer> && std::is_aggregate_v<ShopifyShipment> &&
              std::is_aggregate_v<MergeResult> && std::is_aggregate_v<MergedRecipient> &&
              std::is_aggregate_v<Discrepancy> && std::is_aggregate_v<ManualOverrides> &&
              std::is_aggregate_v<ConflictNote> && std::is_aggregate_v<RecipientLink> &&
              std::is_aggregate_v<LinkedItem>);

TEST(Records, DefaultsDetectNothingAndOverrideNothing) {
  const Discrepancy discrepancy{};
  EXPECT_FALSE(discrepancy.detected);
  EXPECT_EQ(discrepancy.message, std::nullopt);

  const ManualOverrides overrides{};
  EXPECT_EQ(overrides.discord_username, std::nullopt);
}

// Every text, list and flag set; a version a store would not give.
MergedRecipient full_record() {
  auto record = support::filled_with<MergedRecipient>("full");
  // Set after the fill, which would otherwise overwrite it. Each call builds a fresh record, so
  // tests can use one as an expected value that shares nothing with their source.
  record.version = -7;
  return record;
}

TEST(Records, CopyOfMergedRecipientIsDeepAndIndependent) {
  const MergedRecipient source = full_record();
  MergedRecipient copy = source;
  EXPECT_EQ(copy, full_record());

  // Every field of the copy changed: none of it reaches the source.
  support::fill_with(copy, "changed");
  copy.version = 8;
  copy.missing_fields.emplace_back("stale");
  // Proves the copy really changed; otherwise the check of the source below would pass without
  // testing anything.
  ASSERT_NE(copy, full_record());
  EXPECT_EQ(source, full_record());

  // Repeats the check for copy assignment over a filled record, where the lines above covered copy
  // construction.
  copy = source;
  copy.github_id.reset();
  copy.profile_list_1.clear();
  EXPECT_EQ(source, full_record());
}

TEST(Records, CopyOfEmptyMergedRecipientKeepsEverythingAbsent) {
  const MergedRecipient source{.github_login = "octocat"};
  MergedRecipient copy = source;

  EXPECT_EQ(copy.github_login, "octocat");
  // The login is the one field set, so clearing it lets a single check cover all the others.
  copy.github_login.clear();
  EXPECT_TRUE(support::all_fields_default(copy)) << ::testing::PrintToString(copy);

  copy.missing_fields.emplace_back("stale");
  // Assigning any text makes the optional present, so the source must still be absent, not merely
  // blank.
  copy.discord_username = "";
  EXPECT_TRUE(source.missing_fields.empty());
  EXPECT_EQ(source.discord_username, std::nullopt);
}

TEST(Records, EveryRecordDefaultsToEmptyAbsentAndFalse) {
  EXPECT_TRUE(support::all_fields_default(MergedRecipient{}));
  EXPECT_TRUE(support::all_fields_default(ConflictNote{}));
  EXPECT_TRUE(support::all_fields_default(RecipientLink{}));
  EXPECT_TRUE(support::all_fields_default(LinkedItem{}));
  // The one negative case: it shows the helper can answer false, without which the checks above
  // would prove little.
  EXPECT_FALSE(support::all_fields_default(support::filled_with<LinkedItem>("")));
}

}  // namespace
}  // namespace service
