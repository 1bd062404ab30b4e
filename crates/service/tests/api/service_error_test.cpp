/*
 * Checks that a service error returns its kind and message untouched, while its debug form wraps
 * the message in the kind's name, quotes it and escapes it. Most checks compare the text from
 * debug_form with raw string literals, in which a backslash is an ordinary character; the last one
 * streams an error directly.
 */
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/service.hpp"
#include "support/debug_form.hpp"

namespace service {
namespace {

using namespace std::string_literals;
using Kind = ServiceError::Kind;

using support::debug_form;

TEST(ServiceError, KeepsItsKindAndMessageUnchanged) {
  // Quotes, a backslash, control characters and a byte that is not valid UTF-8: any clean-up on
  // construction would show.
  const std::string message = "say \"hi\" \\ \n\x1b\xff";
  const ServiceError error(Kind::Conflict, message);
  EXPECT_EQ(error.kind(), Kind::Conflict);
  EXPECT_EQ(error.message(), message);
}

TEST(ServiceError, DebugFormNamesTheVariantExactly) {
  struct KindCase {
    Kind kind;
    const char* debug;
  };
  const std::vector<KindCase> cases = {
      {Kind::NotFound, R"(NotFound("recipient octocat not found"))"},
      {Kind::Conflict, R"(Conflict("recipient octocat not found"))"},
      {Kind::Unavailable, R"(Unavailable("recipient octocat not found"))"},
  };
  for (const KindCase& c : cases) {
    EXPECT_EQ(debug_form(ServiceError(c.kind, "recipient octocat not found")), c.debug);
  }
  EXPECT_EQ(debug_form(ServiceError(Kind::NotFound, "")), R"(NotFound(""))");
}

TEST(ServiceError, DebugFormQuotesAndEscapesTheMessage) {
  struct EscapeCase {
    std::string message;
    std::string quoted;  // the debug form's argument, quotes included
  };
  const std::vector<EscapeCase> cases = {
      {"plain text", R"("plain text")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {R"(C:\path\)", R"("C:\\path\\")"},
      {R"(\")", R"("\\\"")"},
      {"it's", R"("it's")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {"nul\0byte"s, R"("nul\0byte")"},
      {"\x01\x1f", R"("\u{1}\u{1f}")"},
      {"esc \x1b[0m", R"("esc \u{1b}[0m")"},
      {"del \x7f", R"("del \u{7f}")"},
      {"nel \u0085 apc \u009f", R"("nel \u{85} apc \u{9f}")"},
      {"é 日本 🐙", R"("é 日本 🐙")"},
      {"\xff", R"("\xff")"},
      {"lone \x80 continuation", R"("lone \x80 continuation")"},
      {"overlong \xc0\xaf slash", R"("overlong \xc0\xaf slash")"},
      {"overlong \xe0\x80\xaf three", R"("overlong \xe0\x80\xaf three")"},
      {"surrogate \xed\xa0\x80", R"("surrogate \xed\xa0\x80")"},
      {"too high \xf4\x90\x80\x80", R"("too high \xf4\x90\x80\x80")"},
      {"lead \xf5\x80\x80\x80", R"("lead \xf5\x80\x80\x80")"},
      {"cut \xe6\x97", R"("cut \xe6\x97")"},
      {"cut \xe6\x97x", R"("cut \xe6\x97x")"},
      {"cut \xf0\x9f\x90 then \xf0\x9f\x90\x99", R"("cut \xf0\x9f\x90 then 🐙")"},
  };
  for (const EscapeCase& c : cases) {
    // The trace shows the escaped form, since the raw message may not be printable.
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(debug_form(ServiceError(Kind::NotFound, c.message)), "NotFound(" + c.quoted + ")");
  }
}

TEST(ServiceError, DebugFormWritesIntoTheStreamInPlace) {
  std::ostringstream out;
  // Text on both sides shows that the operator appends in place and that the chain can go on after
  // it.
  out << "snapshot: " << ServiceError(Kind::Unavailable, "try later") << '!';
  EXPECT_EQ(out.str(), R"(snapshot: Unavailable("try later")!)");
}

}  // namespace
}  // namespace service
