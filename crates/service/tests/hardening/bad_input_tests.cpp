// Keys and texts a caller may pass that are not ordinary text: empty, very
// long, holding NUL bytes or not valid UTF-8. Each is an ordinary byte string
// to the library: stored, matched, merged and reported byte for byte.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/service.hpp"

namespace service {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::size_t kMebibyte = std::size_t{1} << 20U;

// One case of the suite. The text is a std::string, so its length travels with it and NUL bytes
// inside survive; a const char* would lose everything after the first one.
struct BadText {
  std::string name;  // the case's name in the test's name
  std::string text;
};

// The empty text, 1 MiB of text, NUL bytes, invalid UTF-8 of several kinds.
std::vector<BadText> bad_texts() {
  using namespace std::string_literals;
  // The s suffix matters where a NUL byte occurs: "\0"s is one byte long, while the plain literal
  // would convert to an empty string and merely repeat the Empty case. Likewise "oct\0cat"s keeps
  // all 7 bytes instead of 3. The other literals hold no NUL, so plain ones are enough.
  return {
      {.name = "Empty", .text = ""},
      {.name = "OneMebibyte", .text = std::string(kMebibyte, 'k')},
      {.name = "OneMebibyteOfInvalidBytes", .text = std::string(kMebibyte, '\xff')},
      {.name = "OnlyNul", .text = "\0"s},
      {.name = "NulInside", .text = "oct\0cat"s},
      {.name = "NulAtTheEnd", .text = "octocat\0"s},
      {.name = "InvalidByte", .text = "\xff\xfe"},
      {.name = "OverlongSlash", .text = "\xc0\xaf"},
      {.name = "EncodedSurrogate", .text = "\xed\xa0\x80"},
      {.name = "TruncatedSequence", .text = "\xe6\x97"},
  };
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name and needs each to
// be unique, so the name comes from the case's label and not from the text.
std::string case_name(const ::testing::TestParamInfo<BadText>& info) {
  return info.param.name;
}

// Texts that differ from `text` in one byte or in length: none may find what
// is stored under `text`. Shortening catches texts cut at a NUL byte.
std::vector<std::string> near_misses(const std::string& text) {
  std::vector<std::string> misses = {text + '\0', text + 'x'};
  // An empty text has no last byte: size() - 1 would wrap and back() would be undefined. It
  // therefore gets just the two longer misses, "\0" and "x".
  if (!text.empty()) {
    // For "octocat\0" this gives "octocat", the very key a lookup that stops at NUL would confuse
    // with it.
    misses.push_back(text.substr(0, text.size() - 1));
    std::string changed = text;
    // Flipping the lowest bit changes any byte while keeping the length: 'k' (0x6b) becomes 'j'
    // (0x6a), and NUL becomes 0x01. The cast is there because ^ works on int.
    changed.back() = static_cast<char>(changed.back() ^ 1);
    misses.push_back(std::move(changed));
  }
  return misses;
}

// The same text goes into key, plain fields, lists and nested structs, so a whole-record
// comparison fails if any one of them is cut or altered. The version is 0, as for a record not yet
// saved.
MergedRecipient record_of(const std::string& text) {
  return MergedRecipient{
      .github_login = text,
      .github_id = text,
      .shopify_customer_id = text,
      .shopify_order_id = text,
      .discord_username = text,
      .profile_text_1 = text,
      .missing_fields = {text},
      .discrepancy = {.detected = true, .message = text},
      .manual_overrides = {.discord_username = text},
      .version = 0,
      .profile_text_5 = text,
      .profile_text_7 = text,
      .profile_text_8 = text,
      .profile_list_1 = {text, text},
      .profile_list_2 = {text},
  };
}

class BadTextTest : public ::testing::TestWithParam<BadText> {};

TEST_P(BadTextTest, StoreKeepsKeyAndTextsByteForByte) {
  const std::string& text = GetParam().text;
  RecipientRepository store;
  const RecipientLink link{.link_id = text,
                           .recipient_key = text,
                           .labels = {text},
                           .preferred_value = text,
                           .extra_value = text,
                           .stamp = 1};
  // The item hangs on the link through link_id, and the link on the record through recipient_key.
  // All three ids are the same text, so loading the item back depends on both matches working for
  // it.
  const LinkedItem item{.item_id = text,
                        .link_id = text,
                        .label = text,
                        .detail = text,
                        .extra_value = text,
                        .stamp = 2,
                        .active = true};
  const std::vector<ConflictNote> notes = {{.recipient = text,
                                            .field = text,
                                            .provider_value = text,
                                            .stored_value = text,
                                            .message = text}};
  ASSERT_EQ(store.save_recipient(record_of(text), 0), 1);
  store.put_link(link);
  store.put_item(item);
  store.store_conflict_notes(text, notes);

  // The save returned version 1 and the loaded record carries it, while record_of always starts at
  // 0; the rest must come back as given.
  MergedRecipient expected = record_of(text);
  expected.version = 1;
  const std::optional<StoredRecipient> loaded = store.load_recipient(text);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->record, expected);
  EXPECT_THAT(loaded->links, ElementsAre(link));
  EXPECT_THAT(loaded->items, ElementsAre(item));
  EXPECT_EQ(store.load_conflict_notes(text), notes);

  for (const std::string& miss : near_misses(text)) {
    EXPECT_FALSE(store.load_recipient(miss).has_value());
    EXPECT_THAT(store.load_conflict_notes(miss), IsEmpty());
  }
  // Saving again with version 1 shows that the key still finds its own record, since the result
  // goes on to 2.
  EXPECT_EQ(store.save_recipient(record_of(text), 1), 2);
}

TEST_P(BadTextTest, SnapshotCopiesTextsAndNotFoundNamesTheKeyAsGiven) {
  const std::string& text = GetParam().text;
  RecipientRepository store;
  ASSERT_EQ(store.save_recipient(record_of(text), 0), 1);
  const auto snapshot = get_recipient_snapshot(store, text);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->github_login, text);
  EXPECT_EQ(snapshot->display_name, text);
  EXPECT_EQ(snapshot->discrepancy_message, text);
  // For the empty text this expects a list holding one empty string, not an empty list.
  EXPECT_THAT(snapshot->missing_fields, ElementsAre(text));
  EXPECT_TRUE(snapshot->incomplete);
  EXPECT_FALSE(snapshot->stale);

  for (const std::string& miss : near_misses(text)) {
    const auto missing = get_recipient_snapshot(store, miss);
    // The check must stop the loop here, because calling error() on a result that holds a value is
    // undefined.
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), ServiceError::Kind::NotFound);
    EXPECT_EQ(missing.error().message(), "recipient " + miss + " not found");
  }
}

TEST_P(BadTextTest, MergeCarriesTextsUnchanged) {
  const std::string& text = GetParam().text;
  // The stored name differs from the provider's only after the text, so a
  // comparison that stops at a NUL byte or a bad sequence misses it.
  MergeResult result = merge_recipient(MergeInput{
      .github = {.github_id = text,
                 .discord_username = text,
                 .profile_text_1 = text,
                 .github_login = text,
                 .profile_text_5 = text,
                 .profile_list_1 = {text}},
      .shopify_customer = {.shopify_customer_id = text},
      .shopify_shipment = {.order_id = text},
      .existing = MergedRecipient{.discord_username = text + '\0', .version = 3},
  });
  const MergedRecipient& record = result.record;
  EXPECT_EQ(record.github_login, text);
  EXPECT_EQ(record.github_id, text);
  EXPECT_EQ(record.shopify_customer_id, text);
  EXPECT_EQ(record.shopify_order_id, text);
  EXPECT_EQ(record.discord_username, text);
  EXPECT_EQ(record.profile_text_1, text);
  EXPECT_EQ(record.profile_text_5, text);
  EXPECT_THAT(record.profile_list_1, ElementsAre(text));
  // The merge carries over the existing version, 3, and does not raise it.
  EXPECT_EQ(record.version, 3);
  EXPECT_TRUE(record.discrepancy.detected);
  // Exactly one note is expected, although the existing record leaves its other texts unset. In
  // the Empty case the provider's "" is still set against the stored "\0" and reported.
  EXPECT_THAT(result.conflict_notes,
              ElementsAre(ConflictNote{.recipient = text,
                                       .field = "discord_username",
                                       .provider_value = text,
                                       .stored_value = text + '\0',
                                       .message = "field discord_username differs between "
                                                  "providers"}));
}

TEST_P(BadTextTest, ConflictNotesCompareWholeTexts) {
  const std::string& text = GetParam().text;
  // The optional holds a value even when the text is empty, so the Empty case compares a present
  // empty string, not an absent one.
  const std::optional<std::string> value = text;
  EXPECT_THAT(build_conflict_notes(text, value, value, text), IsEmpty());
  for (const std::string& miss : near_misses(text)) {
    const std::vector<ConflictNote> notes = build_conflict_notes(text, value, miss, text);
    // A fatal check, since front() on an empty vector is undefined.
    ASSERT_EQ(notes.size(), 1U);
    EXPECT_EQ(notes.front().stored_value, miss);
    EXPECT_EQ(notes.front().message, "field " + text + " differs between providers");
  }
}

// Each of the 4 tests runs once per text, 40 runs for the 10 texts, under names such as
// Texts/BadTextTest.MergeCarriesTextsUnchanged/OnlyNul. A text added to bad_texts() goes through
// all of them.
INSTANTIATE_TEST_SUITE_P(Texts, BadTextTest, ::testing::ValuesIn(bad_texts()), case_name);

}  // namespace
}  // namespace service
