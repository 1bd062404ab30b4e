// Texts a provider may send that are not ordinary text: empty, very long,
// holding NUL bytes or not valid UTF-8. Each is an ordinary byte string to
// the merge and the conflict notes: carried and compared byte for byte. (The
// store's side of the same texts is in its contract suite.)
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/service.hpp"
#include "support/printers.hpp"
#include "support/unusual_texts.hpp"

namespace service {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using support::near_misses;
using support::UnusualText;

std::string case_name(const ::testing::TestParamInfo<UnusualText>& info) {
  return info.param.name;
}

class UnusualTextTest : public ::testing::TestWithParam<UnusualText> {};

TEST_P(UnusualTextTest, MergeCarriesTextsUnchanged) {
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
  EXPECT_EQ(record.version, 3);
  EXPECT_TRUE(record.discrepancy.detected);
  EXPECT_THAT(result.conflict_notes,
              ElementsAre(ConflictNote{.recipient = text,
                                       .field = "discord_username",
                                       .provider_value = text,
                                       .stored_value = text + '\0',
                                       .message = "field discord_username differs between "
                                                  "providers"}));
}

TEST_P(UnusualTextTest, ConflictNotesCompareWholeTexts) {
  const std::string& text = GetParam().text;
  const std::optional<std::string> value = text;
  EXPECT_THAT(build_conflict_notes(text, value, value, text), IsEmpty());
  for (const std::string& miss : near_misses(text)) {
    const std::vector<ConflictNote> notes = build_conflict_notes(text, value, miss, text);
    ASSERT_EQ(notes.size(), 1U);
    EXPECT_EQ(notes.front().stored_value, miss);
    EXPECT_EQ(notes.front().message, "field " + text + " differs between providers");
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, UnusualTextTest, ::testing::ValuesIn(support::unusual_texts()),
                         case_name);

}  // namespace
}  // namespace service
