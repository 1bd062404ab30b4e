#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/service.hpp"
#include "support/debug_form.hpp"

namespace service {
namespace {

using Code = StoreError::Code;
using Kind = ServiceError::Kind;

using support::debug_form;

// Every code: its name, its debug form, the API's kind it maps to (the
// message carried over unchanged), and numbers for its own code only.
TEST(StoreError, EveryCodeHasItsNameDebugFormAndApiKind) {
  struct CodeCase {
    Code code;
    const char* name;
    Kind kind;
  };
  const std::vector<CodeCase> cases = {
      {Code::NotFound, "NotFound", Kind::NotFound},
      {Code::VersionConflict, "VersionConflict", Kind::Conflict},
      {Code::Conflict, "Conflict", Kind::Conflict},
      {Code::InvalidArgument, "InvalidArgument", Kind::Conflict},
      {Code::PositionExpired, "PositionExpired", Kind::Conflict},
      {Code::PositionAhead, "PositionAhead", Kind::Conflict},
      {Code::Unavailable, "Unavailable", Kind::Unavailable},
      // A write that may have been applied is, to the API, one that could
      // not be served now.
      {Code::OutcomeUnknown, "OutcomeUnknown", Kind::Unavailable},
  };
  const std::string message = "the connection broke after commit";
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const StoreError error(c.code, message);
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.message(), message);
    EXPECT_EQ(code_name(c.code), c.name);
    EXPECT_EQ(debug_form(error), std::string(c.name) + "(\"" + message + "\")");
    EXPECT_EQ(to_service_error(error), ServiceError(c.kind, message));
    EXPECT_EQ(error.conflict().has_value(), c.code == Code::VersionConflict);
    EXPECT_EQ(error.resume_after().has_value(), c.code == Code::PositionExpired);
    EXPECT_EQ(error.newest().has_value(), c.code == Code::PositionAhead);
  }
}

// The named constructors: each sets its code, its message and its one
// payload, and no other; positions beyond INT64_MAX come back whole.
TEST(StoreError, NamedConstructorsCarryTheirNumbersAndSayThem) {
  const auto max = std::numeric_limits<FeedPosition>::max();
  struct NamedCase {
    const char* name;
    StoreError error;
    Code code;
    std::string message;
    std::optional<VersionConflict> conflict;
    std::optional<FeedPosition> resume_after;
    std::optional<FeedPosition> newest;
  };
  const std::vector<NamedCase> cases = {
      {"conflict",
       StoreError::version_conflict("octocat", {.expected_version = 3, .current_version = 5}),
       Code::VersionConflict, "recipient octocat is at version 5, not 3",
       VersionConflict{.expected_version = 3, .current_version = 5}, std::nullopt, std::nullopt},
      {"conflict, key as given",
       StoreError::version_conflict("a\nb", {.expected_version = -1, .current_version = 0}),
       Code::VersionConflict, "recipient a\nb is at version 0, not -1",
       VersionConflict{.expected_version = -1, .current_version = 0}, std::nullopt, std::nullopt},
      {"expired", StoreError::position_expired(2, 40), Code::PositionExpired,
       "the feed entries after position 2 are no longer kept; the oldest entry kept is read "
       "after position 40",
       std::nullopt, 40, std::nullopt},
      {"ahead", StoreError::position_ahead(max, 7), Code::PositionAhead,
       "feed position 18446744073709551615 was never handed out: the newest position is 7",
       std::nullopt, std::nullopt, 7},
      {"ahead of a position past INT64_MAX", StoreError::position_ahead(max, max - 1),
       Code::PositionAhead,
       "feed position 18446744073709551615 was never handed out: the newest position is "
       "18446744073709551614",
       std::nullopt, std::nullopt, max - 1},
  };
  for (const NamedCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.conflict(), c.conflict);
    EXPECT_EQ(c.error.resume_after(), c.resume_after);
    EXPECT_EQ(c.error.newest(), c.newest);
    EXPECT_EQ(to_service_error(c.error), ServiceError(Kind::Conflict, c.message));
  }
}

// Equal only when code, message and numbers all are: an error that says a
// conflict's words without its numbers is another error.
TEST(StoreError, EqualityComparesCodeMessageAndNumbers) {
  const StoreError conflict =
      StoreError::version_conflict("octocat", {.expected_version = 1, .current_version = 2});
  EXPECT_EQ(conflict,
            StoreError::version_conflict("octocat", {.expected_version = 1, .current_version = 2}));
  EXPECT_NE(conflict, StoreError(Code::VersionConflict, conflict.message()));
  EXPECT_NE(conflict, StoreError(Code::Conflict, conflict.message()));
  EXPECT_NE(StoreError(Code::Unavailable, "away"), StoreError(Code::OutcomeUnknown, "away"));
  EXPECT_NE(StoreError(Code::Unavailable, "away"), StoreError(Code::Unavailable, "gone"));
}

// The debug form escapes the message as ServiceError's does.
TEST(StoreError, DebugFormEscapesTheMessageAsServiceErrorsDoes) {
  for (const std::string& message :
       {std::string("say \"hi\" \\ \n\t"), std::string("nul\0byte", 8), std::string("\x1b\xff")}) {
    const std::string service = debug_form(ServiceError(Kind::NotFound, message));
    EXPECT_EQ(debug_form(StoreError(Code::NotFound, message)), service);
  }
  EXPECT_EQ(debug_form(StoreError(Code::OutcomeUnknown, "a \"b\"\n")),
            R"(OutcomeUnknown("a \"b\"\n"))");
}

}  // namespace
}  // namespace service
