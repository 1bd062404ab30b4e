// The debug form of errors whose message is not ordinary text: it must stay
// valid UTF-8 without raw control characters and still tell every byte.
#include "support/debug_form.hpp"

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/api/service_error.hpp"

namespace service {
namespace {

using namespace std::string_literals;
using Kind = ServiceError::Kind;

using support::debug_form;

struct DebugFormCase {
  Kind kind;
  std::string message;
  std::string expected;
};

TEST(DebugFormOfBadInput, EscapesWhatCannotBePrintedAndKeepsEveryByte) {
  const std::vector<DebugFormCase> cases = {
      {Kind::NotFound, "", R"(NotFound(""))"},
      {Kind::NotFound, "recipient  not found", R"(NotFound("recipient  not found"))"},
      {Kind::Conflict, "a\0b"s, R"(Conflict("a\0b"))"},
      {Kind::Conflict, "\0\0"s, R"(Conflict("\0\0"))"},
      // \0 stays \0 before a digit: the digit follows as it is.
      {Kind::Conflict,
       "\0"s
       "1",
       R"(Conflict("\01"))"},
      {Kind::Unavailable, "\t\n\r", R"(Unavailable("\t\n\r"))"},
      {Kind::Unavailable, "\"\\", R"(Unavailable("\"\\"))"},
      {Kind::NotFound, "it's", R"(NotFound("it's"))"},
      {Kind::NotFound, "\x01\x1b\x1f", R"(NotFound("\u{1}\u{1b}\u{1f}"))"},
      {Kind::NotFound, "\x7f", R"(NotFound("\u{7f}"))"},
      {Kind::NotFound, "\u0085\u009f", R"(NotFound("\u{85}\u{9f}"))"},
      {Kind::NotFound, "\u00e9 \u65e5\u672c \U0001f600",
       "NotFound(\"\u00e9 \u65e5\u672c \U0001f600\")"},
      {Kind::NotFound, "\xff", R"(NotFound("\xff"))"},
      {Kind::NotFound, "\x80\xbf", R"(NotFound("\x80\xbf"))"},
      // Overlong forms, encoded surrogates and code points past U+10FFFF.
      {Kind::NotFound, "\xc0\xaf", R"(NotFound("\xc0\xaf"))"},
      {Kind::NotFound, "\xe0\x80\xaf", R"(NotFound("\xe0\x80\xaf"))"},
      // Three bytes after E0 need a second byte of A0 or more: E0 80..9F xx
      // would spell U+0000..U+07FF, which two bytes or one already do.
      {Kind::NotFound, "\xe0\x80\x80", R"(NotFound("\xe0\x80\x80"))"},
      {Kind::NotFound, "\xe0\x9f\xbf", R"(NotFound("\xe0\x9f\xbf"))"},
      {Kind::NotFound, "\xe0\xa0\x80", "NotFound(\"\u0800\")"},
      // Four bytes after F0 need a second byte of 90 or more.
      {Kind::NotFound, "\xf0\x8f\xbf\xbf", R"(NotFound("\xf0\x8f\xbf\xbf"))"},
      {Kind::NotFound, "\xf0\x90\x80\x80", "NotFound(\"\U00010000\")"},
      // The last code points before the surrogates and at the top of the range.
      {Kind::NotFound, "\xed\x9f\xbf", "NotFound(\"\ud7ff\")"},
      {Kind::NotFound, "\xf4\x8f\xbf\xbf", "NotFound(\"\U0010ffff\")"},
      {Kind::NotFound, "\xed\xa0\x80", R"(NotFound("\xed\xa0\x80"))"},
      {Kind::NotFound, "\xf4\x90\x80\x80", R"(NotFound("\xf4\x90\x80\x80"))"},
      {Kind::NotFound, "\xf5\x80\x80\x80", R"(NotFound("\xf5\x80\x80\x80"))"},
      // A sequence cut short, at the end and before an ASCII character; the
      // character after it is not swallowed.
      {Kind::NotFound, "\xe6\x97", R"(NotFound("\xe6\x97"))"},
      {Kind::NotFound, "\xe6\x97\"", R"(NotFound("\xe6\x97\""))"},
      {Kind::NotFound, "\xf0\x9f\x98", R"(NotFound("\xf0\x9f\x98"))"},
      // An invalid byte next to a valid sequence leaves that sequence as it is.
      {Kind::NotFound, "\xff\u00e9\xff", "NotFound(\"\\xff\u00e9\\xff\")"},
  };
  for (const DebugFormCase& each : cases) {
    const ServiceError error(each.kind, each.message);
    EXPECT_EQ(debug_form(error), each.expected)
        << "message bytes of length " << each.message.size();
    EXPECT_EQ(error.message(), each.message);
  }
}

TEST(DebugFormOfBadInput, OneMebibyteMessages) {
  constexpr std::size_t kMebibyte = std::size_t{1} << 20U;
  const std::string printable(kMebibyte, 'm');
  EXPECT_EQ(debug_form(ServiceError(Kind::NotFound, printable)), "NotFound(\"" + printable + "\")");

  std::string escaped;
  for (std::size_t i = 0; i < kMebibyte; ++i) {
    escaped += "\\xff";
  }
  EXPECT_EQ(debug_form(ServiceError(Kind::NotFound, std::string(kMebibyte, '\xff'))),
            "NotFound(\"" + escaped + "\")");
}

}  // namespace
}  // namespace service
