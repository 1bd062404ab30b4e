/*
 * Calls build_conflict_notes directly, with no merge around it, and checks the whole list of notes
 * it returns. The first test varies the two values under a fixed recipient and field to find when
 * a note is raised. The second keeps two differing values, so that a note is certain, and varies
 * the recipient and field to check the note's contents.
 */
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/service.hpp"
#include "support/builders.hpp"
#include "support/printers.hpp"

namespace service {
namespace {

using support::differs_note;
using support::kDiscordField;
using support::Text;
using namespace std::string_literals;

// `raises_note` is true just where both values are present and their bytes differ. An empty text
// counts as present, so "" against "octo" raises a note while "" against an absent value does not.
struct ComparisonCase {
  const char* name;
  Text provider_value;
  Text stored_value;
  bool raises_note;
};

TEST(BuildConflictNotes, RaisesOneNoteExactlyWhenBothValuesArePresentAndDiffer) {
  // The NUL cases need the `s` suffix. As plain literals "a\0b" and "a\0c" would both be cut to
  // "a", and the pair would compare equal.
  const std::vector<ComparisonCase> cases = {
      {"different values", "upstream", "override", true},
      {"both absent", std::nullopt, std::nullopt, false},
      {"only the provider knows it", "octo", std::nullopt, false},
      {"only the store knows it", std::nullopt, "octo", false},
      {"equal values", "octo", "octo", false},
      {"letter case differs", "Octo", "octo", true},
      {"leading blank", " octo", "octo", true},
      {"trailing blank", "octo", "octo ", true},
      {"empty against text", "", "octo", true},
      {"text against empty", "octo", "", true},
      {"both empty", "", "", false},
      {"empty against absent", "", std::nullopt, false},
      {"absent against empty", std::nullopt, "", false},
      {"differ after a NUL byte", "a\0b"s, "a\0c"s, true},
      {"one is a prefix up to a NUL byte", "a\0b"s, "a"s, true},
      {"equal non-ASCII text", "日本", "日本", false},
  };
  for (const ComparisonCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Recipient and field stay the same throughout, so only the pair of values decides the
    // outcome.
    const std::vector<ConflictNote> notes =
        build_conflict_notes("octocat", c.provider_value, c.stored_value, kDiscordField);
    if (c.raises_note) {
      EXPECT_THAT(notes, ::testing::ElementsAre(differs_note(c.provider_value, c.stored_value)));
    } else {
      EXPECT_THAT(notes, ::testing::IsEmpty());
    }
  }
}

TEST(BuildConflictNotes, NamesAnyFieldAndRecipientAsGiven) {
  struct FieldCase {
    const char* recipient;
    const char* field;
    const char* message;
  };
  // The field name must go into the message unaltered: an empty one leaves two spaces in a row,
  // and "{}" must not be taken for a format placeholder.
  const std::vector<FieldCase> cases = {
      {"hubot", "email", "field email differs between providers"},
      {"Octo Cat", "shipping address", "field shipping address differs between providers"},
      {"", "", "field  differs between providers"},
      {"octocat", "{}", "field {} differs between providers"},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.field);
    const Text provider_value = "new";
    const Text stored_value = "old";
    EXPECT_THAT(build_conflict_notes(c.recipient, provider_value, stored_value, c.field),
                ::testing::ElementsAre(ConflictNote{
                    .recipient = c.recipient,
                    .field = c.field,
                    .provider_value = "new",
                    .stored_value = "old",
                    .message = c.message,
                }));
  }
}

}  // namespace
}  // namespace service
