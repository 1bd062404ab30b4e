/*
 * Checks the value semantics of the service records, partly at compile time: which types can only
 * be moved, which can be copied, and that they remain aggregates. A broken rule there stops the
 * build instead of failing a test. The run-time tests check the defaults, then change a copied
 * MergedRecipient and compare its source with the expected original values.
 */
#include <type_traits>

#include <gtest/gtest.h>

#include "support/printers.hpp"
#include "service/service.hpp"

namespace service {
namespace {

// Inputs and results are consumed, never duplicated: copying one must not
// compile, while moving stays cheap and cannot throw.
template <typename Record>
constexpr bool kMoveOnly =
    !std::is_copy_constructible_v<Record> && !std::is_copy_assignable_v<Record> &&
    std::is_nothrow_move_constructible_v<Record> && std::is_nothrow_move_assignable_v<Record>;

// These types must be move-only and aggregates at once. In C++20 a user-declared constructor, even
// a deleted one, ends aggregate status, so the ban on copying has to come from a member or base.
static_assert(kMoveOnly<MergeInput>);
static_assert(kMoveOnly<GithubIdentity>);
static_assert(kMoveOnly<ShopifyCustomer>);
static_assert(kMoveOnly<ShopifyShipment>);
static_assert(kMoveOnly<MergeResult>);

// Stored values are handed out as copies.
template <typename Record>
constexpr bool kCopyable =
    std::is_copy_constructible_v<Record> && std::is_copy_assignable_v<Record>;

// The repository tests rely on this too: they keep a copy of a loaded value, edit the other one
// and compare.
static_assert(kCopyable<MergedRecipient>);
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

// The optionals must be absent rather than empty, since nullopt and "" compare as different.
TEST(Records, DefaultsDetectNothingAndOverrideNothing) {
  const Discrepancy discrepancy{};
  EXPECT_FALSE(discrepancy.detected);
  EXPECT_EQ(discrepancy.message, std::nullopt);

  const ManualOverrides overrides{};
  EXPECT_EQ(overrides.discord_username, std::nullopt);
}

// Builds a new record on each call, so it can serve as an untouched reference. The negative
// version, the present but empty profile_text_7 and the list holding one empty string are values
// that a faulty copy could turn into a default or an absent field.
MergedRecipient full_record() {
  return MergedRecipient{
      .github_login = "octocat",
      .github_id = "gh-1",
      .shopify_customer_id = "shop-1",
      .shopify_order_id = "o1",
      .discord_username = "octo",
      .profile_text_1 = "1",
      .missing_fields = {"shopify_customer_id"},
      .discrepancy = Discrepancy{.detected = true, .message = "warning"},
      .manual_overrides = ManualOverrides{.discord_username = "override"},
      .version = -7,
      .profile_text_5 = "5",
      .profile_text_7 = "",
      .profile_text_8 = "8",
      .profile_list_1 = {"a", "b"},
      .profile_list_2 = {""},
  };
}

TEST(Records, CopyOfMergedRecipientIsDeepAndIndependent) {
  const MergedRecipient source = full_record();
  MergedRecipient copy = source;
  EXPECT_EQ(copy, full_record());

  // Edits both in place and by reset or clear, so storage shared between the two records would
  // show in the source. Dereferencing the optionals relies on full_record having set them.
  copy.github_login.append("-changed");
  copy.github_id.reset();
  copy.discord_username->assign("changed");
  copy.missing_fields.emplace_back("stale");
  copy.discrepancy.message->clear();
  copy.manual_overrides.discord_username.reset();
  copy.version = 8;
  copy.profile_text_7->push_back('x');
  copy.profile_list_1.front() = "changed";
  copy.profile_list_2.clear();

  // Compares with a newly built record, because the copy no longer holds the original values.
  EXPECT_EQ(source, full_record());
}

// Covers the opposite case: absent optionals must stay absent in the copy, not become empty
// strings, and filling the copy must not fill the source.
TEST(Records, CopyOfEmptyMergedRecipientKeepsEverythingAbsent) {
  const MergedRecipient source{.github_login = "octocat"};
  MergedRecipient copy = source;

  EXPECT_EQ(copy.github_login, "octocat");
  EXPECT_EQ(copy.github_id, std::nullopt);
  EXPECT_EQ(copy.shopify_customer_id, std::nullopt);
  EXPECT_EQ(copy.shopify_order_id, std::nullopt);
  EXPECT_EQ(copy.discord_username, std::nullopt);
  EXPECT_EQ(copy.profile_text_1, std::nullopt);
  EXPECT_TRUE(copy.missing_fields.empty());
  EXPECT_EQ(copy.discrepancy, Discrepancy{});
  EXPECT_EQ(copy.manual_overrides, ManualOverrides{});
  EXPECT_EQ(copy.profile_text_5, std::nullopt);
  EXPECT_EQ(copy.profile_text_7, std::nullopt);
  EXPECT_EQ(copy.profile_text_8, std::nullopt);
  EXPECT_TRUE(copy.profile_list_1.empty());
  EXPECT_TRUE(copy.profile_list_2.empty());

  copy.missing_fields.emplace_back("stale");
  copy.discord_username = "";
  EXPECT_TRUE(source.missing_fields.empty());
  EXPECT_EQ(source.discord_username, std::nullopt);
}

}  // namespace
}  // namespace service
