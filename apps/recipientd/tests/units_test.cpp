// The small units of recipientd on their own: UTF-8 checks, the JSON form
// of the records, percent decoding, query parameters, the request log line,
// the store's worker pool, and the answers to a store's errors.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <service/records/conflict_note.hpp>
#include <service/records/fields.hpp>
#include <service/records/merged_recipient.hpp>
#include <service/store/store_error.hpp>

#include "handlers/change_routes.hpp"
#include "handlers/responses.hpp"
#include "handlers/store_answers.hpp"
#include "http/message.hpp"
#include "http/refusal.hpp"
#include "json/feed_json.hpp"
#include "json/record_json.hpp"
#include "json/utf8.hpp"
#include "observe/log.hpp"
#include "observe/store_metrics.hpp"
#include "routing/request_target.hpp"
#include "routing/route_statuses.hpp"
#include "routing/route_table.hpp"
#include "work/worker_pool.hpp"

namespace recipientd {
namespace {

// The offset reported is where the malformed sequence begins, not where the fault shows: in
// "x\xE6\x97" the three-byte sequence opened at byte 1 runs out at the end of the text, and the
// answer is 1.
TEST(RecipientdUtf8, FirstInvalidByte) {
  struct Case {
    std::string text;
    // Absent when the whole text is valid. It has to be an optional because 0 is a real offset, as
    // for a text whose first byte is wrong.
    std::optional<std::size_t> invalid;
  };
  // The row with a NUL byte passes its length to the string constructor; from the bare literal the
  // string would end at the NUL, and the row would test only "a".
  const std::vector<Case> cases{
      {.text = "", .invalid = std::nullopt},
      {.text = "plain", .invalid = std::nullopt},
      {.text = "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", .invalid = std::nullopt},
      {.text = std::string("a\0b", 3), .invalid = std::nullopt},
      {.text = "ab\xFF", .invalid = 2},
      {.text = "\xC0\xAF", .invalid = 0},                     // overlong '/'
      {.text = "\xE0\x80\xAF", .invalid = 0},                 // overlong, three bytes
      {.text = "\xED\xA0\x80", .invalid = 0},                 // an encoded surrogate
      {.text = "\xF4\x90\x80\x80", .invalid = 0},             // above U+10FFFF
      {.text = "x\xE6\x97", .invalid = 1},                    // cut short
      {.text = "\x80", .invalid = 0},                         // a lone continuation byte
      {.text = "\xF4\x8F\xBF\xBF", .invalid = std::nullopt},  // U+10FFFF
  };
  for (const Case& test : cases) {
    EXPECT_EQ(first_invalid_utf8(test.text), test.invalid) << test.text;
  }
}

// Replacement leaves valid text as it is and writes U+FFFD, the three bytes EF BF BD, in place of
// what cannot be decoded.
TEST(RecipientdUtf8, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(replace_invalid_utf8("ok \xC3\xA9"), "ok \xC3\xA9");
  // The literals are split because a hex escape takes in every hex digit that follows it: written
  // together, "\xFFb" would be read as one escape instead of the byte FF and a 'b'.
  EXPECT_EQ(replace_invalid_utf8("a\xFF"
                                 "b"),
            "a\xEF\xBF\xBD"
            "b");
  // Two bad bytes give two replacement characters, six bytes in all: C0 cannot begin a sequence,
  // so AF is then judged alone and is a stray continuation byte.
  EXPECT_EQ(replace_invalid_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  // No value from first_invalid_utf8 means the text is valid. This ties the two functions
  // together: whatever the replacement writes must pass the check, here for an encoded surrogate
  // and for F8, which never occurs in UTF-8.
  EXPECT_FALSE(first_invalid_utf8(replace_invalid_utf8("\xED\xA0\x80 \xF8")));
}

// The record leaves some members unset and fills nested ones, so the trip through JSON covers
// absent values, lists, inner records and a negative version.
TEST(RecipientdJson, RecordsRoundTripThroughTheirFieldList) {
  const service::MergedRecipient record{.github_login = "octocat",
                                        .github_id = "gh-1",
                                        .discord_username = "",
                                        .missing_fields = {"a", "b"},
                                        .discrepancy = {.detected = true, .message = "m"},
                                        .manual_overrides = {.discord_username = "o"},
                                        .version = -7,
                                        .profile_list_2 = {"x"}};
  const boost::json::value value = json::to_json(record);
  EXPECT_EQ(value.at("github_id"), "gh-1");
  // An unset field is written as null rather than left out; at() would throw if the key were
  // missing.
  EXPECT_EQ(value.at("shopify_order_id"), nullptr);
  EXPECT_EQ(value.at("discrepancy").at("detected"), true);
  // The object must have exactly as many keys as the record has listed fields, so a field that is
  // skipped or written twice under another key shows up here even if no line looks at it by name.
  EXPECT_EQ(value.as_object().size(), service::field_count<service::MergedRecipient>);
  service::MergedRecipient decoded;
  // Decoding failure stops the test, since comparing a half-filled record would only add noise.
  ASSERT_TRUE(json::from_json(value, decoded, "").has_value());
  // Whole-record equality covers the members not looked up one by one above, such as the version
  // of -7 and the nested override.
  EXPECT_EQ(decoded, record);
}

TEST(RecipientdJson, StoredBytesThatAreNotUtf8AreWrittenAsReplacementCharacters) {
  const service::ConflictNote note{.recipient = "oc\xFFtocat", .message = "\xC0\xAF"};
  // Comparing the serialized text, not the parsed value, also fixes the order of the keys and
  // shows that unset values appear as null. The two bytes C0 AF become two replacement characters,
  // while the lone FF becomes one.
  EXPECT_EQ(boost::json::serialize(json::to_json(note)),
            "{\"recipient\":\"oc\xEF\xBF\xBDtocat\",\"field\":\"\",\"provider_value\":null,"
            "\"stored_value\":null,\"message\":\"\xEF\xBF\xBD\xEF\xBF\xBD\"}");
}

// Decoding works on bytes and gives no meaning to the result: "%2E%2E" becomes ".." and is not
// resolved, and '+' stays '+'. Since "a%2Fb" decodes to "a/b", a path has to be split into
// segments before it is decoded, or the slash in the data would pass for a separator.
TEST(RecipientdPercentDecoding, ExactBytes) {
  struct Case {
    std::string segment;
    // Absent when the segment holds a '%' without two hex digits after it, wherever it stands: one
    // malformed escape spoils the whole segment.
    std::optional<std::string> decoded;
  };
  // The expected value for "%00" is built with a count of one, because a string made from the
  // literal "\0" would be empty and would not match the single NUL byte.
  const std::vector<Case> cases{
      {.segment = "octocat", .decoded = "octocat"},
      {.segment = "a%2Fb", .decoded = "a/b"},
      {.segment = "a%2fb", .decoded = "a/b"},
      {.segment = "%2E%2E", .decoded = ".."},
      {.segment = "a+b", .decoded = "a+b"},
      {.segment = "%00", .decoded = std::string(1, '\0')},
      {.segment = "%C3%A9", .decoded = "\xC3\xA9"},
      {.segment = "%", .decoded = std::nullopt},
      {.segment = "%4", .decoded = std::nullopt},
      {.segment = "%G0", .decoded = std::nullopt},
      {.segment = "ab%", .decoded = std::nullopt},
  };
  for (const Case& test : cases) {
    const auto decoded = percent_decode(test.segment);
    // An assertion rather than an expectation, so that a mismatch about success ends the test with
    // the segment named.
    ASSERT_EQ(decoded.has_value(), test.decoded.has_value()) << test.segment;
    if (decoded.has_value() && test.decoded.has_value()) {
      EXPECT_EQ(decoded.value(), test.decoded.value()) << test.segment;
    }
  }
}

// Every refusal answers with its kind's one status and name, its message
// and header fields as given, and Retry-After on a 503 only.
TEST(RecipientdRefusal, EachKindAnswersWithItsStatusAndName) {
  using Kind = Refusal::Kind;
  struct Case {
    Kind kind;
    unsigned status;
    std::string name;
  };
  const std::vector<Case> cases{
      {.kind = Kind::BadRequest, .status = 400, .name = "BadRequest"},
      {.kind = Kind::Unauthorized, .status = 401, .name = "Unauthorized"},
      {.kind = Kind::Forbidden, .status = 403, .name = "Forbidden"},
      {.kind = Kind::NoRoute, .status = 404, .name = "NoRoute"},
      {.kind = Kind::MethodNotAllowed, .status = 405, .name = "MethodNotAllowed"},
      {.kind = Kind::RequestTimeout, .status = 408, .name = "RequestTimeout"},
      {.kind = Kind::PayloadTooLarge, .status = 413, .name = "PayloadTooLarge"},
      {.kind = Kind::PreconditionRequired, .status = 428, .name = "PreconditionRequired"},
      {.kind = Kind::RequestHeaderFieldsTooLarge,
       .status = 431,
       .name = "RequestHeaderFieldsTooLarge"},
      {.kind = Kind::TooManyConnections, .status = 503, .name = "TooManyConnections"},
  };
  // This makes a missing row fail. It relies on the kinds being numbered from 0 without gaps and
  // on TooManyConnections being the last: its value is 9, so ten rows are needed. A new kind
  // belongs before it, along with a row here.
  ASSERT_EQ(cases.size(), static_cast<std::size_t>(Kind::TooManyConnections) + 1);
  for (const Case& test : cases) {
    // The same message and Allow field go in for each kind, so the checks below show that neither
    // depends on the kind. The message carries a byte that is not UTF-8, which must not reach the
    // body.
    const http::Response response = http::refusal_response(
        Refusal{.kind = test.kind, .message = "why \xFF", .headers = {{"Allow", "GET"}}});
    EXPECT_EQ(response.status, test.status) << test.name;
    EXPECT_EQ(refusal_kind_name(test.kind), test.name);
    // Boost.JSON rejects invalid UTF-8 by default, so parsing the body already proves that the
    // stray byte was replaced.
    const boost::json::value body = boost::json::parse(response.body);
    EXPECT_EQ(body.at("error").at("kind").as_string(), test.name);
    EXPECT_EQ(body.at("error").at("message").as_string(), "why \xEF\xBF\xBD") << test.name;
    // The expected fields are compared as a sequence: those given with the refusal come first, and
    // Retry-After is added after them.
    std::vector<std::pair<std::string, std::string>> headers{{"Allow", "GET"}};
    if (test.status == 503) {
      headers.emplace_back("Retry-After", "1");
    }
    EXPECT_EQ(response.headers, headers) << test.name;
  }
}

// Each code of a store error answers with its row of the table: the status,
// the `kind`, the body (recipientd's own words where the store's message is
// not the client's) and Retry-After on a 503 only; the metrics count it as
// the code says.
TEST(RecipientdStoreAnswers, EachCodeAnswersWithItsRow) {
  using service::StoreError;
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    StoreError error;
    unsigned status;
    // Compared byte for byte, so the order of the keys counts as well as their values.
    std::string body;
    Headers headers;
    // Coarser than the code: InvalidArgument counts as a Conflict, and both position errors count
    // as PositionRefused.
    StoreOutcome outcome;
  };
  // A version conflict answers 412 with the current version in an ETag, a plain Conflict answers
  // 409 without one, yet both bodies say "Conflict". For Unavailable the store's text names an
  // internal host and the expected body shows none of it. For position_expired(3, 41) only the 41
  // reaches the client, joined to the feed as the place to resume from; for position_ahead(90, 12)
  // only the newest position, 12, does.
  const std::vector<Case> cases{
      {.error = {StoreCode::NotFound, "recipient octocat not found"},
       .status = 404,
       .body = R"({"error":{"kind":"NotFound","message":"recipient octocat not found"}})",
       .headers = {},
       .outcome = StoreOutcome::NotFound},
      {.error =
           StoreError::version_conflict("octo\xFF", {.expected_version = 2, .current_version = 5}),
       .status = 412,
       .body = "{\"error\":{\"kind\":\"Conflict\",\"message\":\"recipient octo\xEF\xBF\xBD is at "
               "version 5, not 2\",\"current_version\":5}}",
       .headers = {{"ETag", "\"5\""}},
       .outcome = StoreOutcome::Conflict},
      {.error = {StoreCode::Conflict, "recipient octocat is at its last version"},
       .status = 409,
       .body =
           R"({"error":{"kind":"Conflict","message":"recipient octocat is at its last version"}})",
       .headers = {},
       .outcome = StoreOutcome::Conflict},
      {.error = {StoreCode::InvalidArgument, "the store's words"},
       .status = 400,
       .body = R"({"error":{"kind":"BadRequest","message":"page_token: the route's words"}})",
       .headers = {},
       .outcome = StoreOutcome::Conflict},
      {.error = StoreError::position_expired(3, 41),
       .status = 410,
       .body = R"({"error":{"kind":"PositionExpired","message":"after: the entries after this )"
               R"(position are no longer kept; read on from resume_after (the oldest entry )"
               R"(kept), after rebuilding what was missed","resume_after":)"
               R"("00c0ffee00c0ffee-41"}})",
       .headers = {},
       .outcome = StoreOutcome::PositionRefused},
      {.error = StoreError::position_ahead(90, 12),
       .status = 400,
       .body = R"({"error":{"kind":"BadRequest","message":"after: this store never gave out )"
               R"(that position (its newest is 00c0ffee00c0ffee-12): read again from the )"
               R"(oldest entry (without after), or from an export"}})",
       .headers = {},
       .outcome = StoreOutcome::PositionRefused},
      {.error = {StoreCode::Unavailable, "connection to db.internal:5432 refused"},
       .status = 503,
       .body = R"({"error":{"kind":"Unavailable","message":"the store cannot serve the )"
               R"(request now"}})",
       .headers = {{"Retry-After", "1"}},
       .outcome = StoreOutcome::Unavailable},
      {.error = {StoreCode::OutcomeUnknown, "the connection closed during COMMIT"},
       .status = 503,
       .body = R"({"error":{"kind":"Unavailable","message":"the store did not confirm the )"
               R"(write: it may or may not have been applied; load the record before )"
               R"(sending it again","outcome":"unknown"}})",
       .headers = {{"Retry-After", "1"}},
       .outcome = StoreOutcome::OutcomeUnknown},
  };
  // Ties the table to the list of codes, so adding a code fails here until it has a row.
  ASSERT_EQ(cases.size(), kStoreErrorCodes.size());
  for (const Case& test : cases) {
    const StoreCode code = test.error.code();
    // Every row gets the same context, and an answer takes from it only what it needs: the
    // InvalidArgument row must show these words instead of the store's, and the position rows must
    // show this feed as sixteen hex digits.
    const http::Response response =
        store_error_response(test.error, {.key = "octo\xFF",
                                          .invalid_argument = "page_token: the route's words",
                                          .feed = 0x00c0ffee00c0ffeeU});
    EXPECT_EQ(response.status, test.status) << test.error;
    // The response must agree with store_answer, because the route test below relies on that
    // function alone to learn the status of a code.
    EXPECT_EQ(response.status, store_answer(code).status) << test.error;
    EXPECT_EQ(response.body, test.body) << test.error;
    EXPECT_EQ(response.headers, test.headers) << test.error;
    EXPECT_EQ(store_outcome(code), test.outcome) << test.error;
  }
}

// Every status a route can answer from a store error is one of the statuses
// the route table lists for it (and so --routes and the OpenAPI document);
// a route that runs on the network thread calls no store, and one that does
// can find the store unavailable.
TEST(RecipientdStoreAnswers, EveryRouteListsTheStatusesOfItsStoreErrors) {
  // The check walks the real route table, so a new route is covered without a change here.
  for (const Route& route : kRoutes) {
    const std::vector<int> statuses = route_statuses(route);
    for (const StoreCode code : kStoreErrorCodes) {
      // Only codes the route declares are looked up; the others put no demand on its status list.
      if (route.store_errors.contains(code)) {
        EXPECT_TRUE(std::ranges::find(statuses, static_cast<int>(store_answer(code).status)) !=
                    statuses.end())
            << route.name << " answers " << service::code_name(code) << " with "
            << store_answer(code).status << ", which its statuses lack";
      }
    }
    // Holds in both directions: a route on the network thread must declare no store errors, and
    // any other route must declare at least one.
    EXPECT_EQ(route.store_errors.empty(), route.runs == Runs::OnNetworkThread) << route.name;
    // Stronger than the check before it: for a route off the network thread it is not enough to
    // declare some code, Unavailable must be among them.
    EXPECT_EQ(route.store_errors.contains(StoreCode::Unavailable),
              route.runs != Runs::OnNetworkThread)
        << route.name;
  }
}

// A position's text names its feed and its number, and reads back as both;
// a bare number reads as one of no feed; anything else is no position.
TEST(RecipientdFeedPositions, TextNamesTheFeedAndReadsBack) {
  using json::SentPosition;
  // The feed is written as sixteen lower-case hex digits and the position in decimal. Only the
  // feed is padded, so zero and zero give sixteen zeros, a dash and a single 0.
  EXPECT_EQ(json::feed_position_text(0x00c0ffee00c0ffeeU, 42), "00c0ffee00c0ffee-42");
  EXPECT_EQ(json::feed_position_text(0, 0), "0000000000000000-0");
  // Inverting zero sets every bit, which gives the largest value of each type and shows that
  // neither half is cut or printed as negative.
  EXPECT_EQ(json::feed_position_text(~service::FeedIdentity{0}, ~service::FeedPosition{0}),
            "ffffffffffffffff-18446744073709551615");
  struct Case {
    std::string text;
    std::optional<SentPosition> read;
  };
  // Each position has one accepted spelling, so a leading zero in the number, upper-case hex and a
  // feed of 15 or 17 digits are refused. The text starting with '+' has sixteen characters before
  // the dash, so a length check alone would let it through. The number ending in 616 is 2^64, one
  // more than fits in 64 bits, and must be refused rather than wrap to 0.
  const std::vector<Case> cases{
      {.text = "00c0ffee00c0ffee-42",
       .read = SentPosition{.feed = 0x00c0ffee00c0ffeeU, .position = 42}},
      {.text = "ffffffffffffffff-0",
       .read = SentPosition{.feed = ~service::FeedIdentity{0}, .position = 0}},
      {.text = "0", .read = SentPosition{.feed = std::nullopt, .position = 0}},
      {.text = "17", .read = SentPosition{.feed = std::nullopt, .position = 17}},
      {.text = "", .read = std::nullopt},
      {.text = "-1", .read = std::nullopt},
      {.text = "00c0ffee00c0ffee-", .read = std::nullopt},
      {.text = "00c0ffee00c0ffee-01", .read = std::nullopt},
      {.text = "00c0ffee00c0ffee-1-2", .read = std::nullopt},
      {.text = "00C0FFEE00C0FFEE-1", .read = std::nullopt},
      {.text = "0c0ffee00c0ffee-1", .read = std::nullopt},
      {.text = "000c0ffee00c0ffee-1", .read = std::nullopt},
      {.text = "00c0ffee00c0ffee-18446744073709551616", .read = std::nullopt},
      {.text = "+0c0ffee00c0ffee-1", .read = std::nullopt},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(json::parse_feed_position(test.text), test.read) << test.text;
  }
}

// Which sent positions name a place in this store's feed, and why the
// others are refused.
TEST(RecipientdFeedPositions, OnlyThisFeedsPositionsAndZeroNameAPlaceInIt) {
  using json::SentPosition;
  constexpr service::FeedIdentity kFeed = 0x00c0ffee00c0ffeeU;
  struct Case {
    // Two levels of absence: no value here means that no position was sent, while a value without
    // a feed means that a bare number was sent.
    std::optional<SentPosition> after;
    // No place is a successful result of its own, different from place 0: a bare 0 gives no place,
    // as if nothing had been sent, but a 0 carrying this feed's identity gives place 0.
    std::optional<service::FeedPosition> place;  // when taken
    std::string refusal;                         // a part of the message, when refused
  };
  // The rows with kFeed + 1 show that the feed is compared whatever the number is: even position 0
  // is refused when it names another feed, although a bare 0 is taken.
  const std::vector<Case> cases{
      {.after = std::nullopt, .place = std::nullopt, .refusal = ""},
      {.after = SentPosition{.feed = std::nullopt, .position = 0},
       .place = std::nullopt,
       .refusal = ""},
      {.after = SentPosition{.feed = kFeed, .position = 0}, .place = 0, .refusal = ""},
      {.after = SentPosition{.feed = kFeed, .position = 9}, .place = 9, .refusal = ""},
      {.after = SentPosition{.feed = kFeed + 1, .position = 9},
       .place = std::nullopt,
       .refusal = "given by another store, or by this one before it restarted"},
      {.after = SentPosition{.feed = kFeed + 1, .position = 0},
       .place = std::nullopt,
       .refusal = "given by another store"},
      {.after = SentPosition{.feed = std::nullopt, .position = 9},
       .place = std::nullopt,
       .refusal = "a bare number"},
  };
  for (const Case& test : cases) {
    const auto taken = position_in_feed(test.after, kFeed);
    if (test.refusal.empty()) {
      // GoogleTest evaluates the streamed message only when the assertion fails, so error() is not
      // called on a result that holds a value.
      ASSERT_TRUE(taken.has_value()) << taken.error().message;
      // The result wraps an optional, so this comparison tells "no place" from place 0.
      EXPECT_EQ(*taken, test.place);
    } else {
      ASSERT_FALSE(taken.has_value());
      EXPECT_EQ(taken.error().kind, Refusal::Kind::BadRequest);
      EXPECT_THAT(taken.error().message, ::testing::HasSubstr(test.refusal));
      // Each refusal, whatever its reason, also has to tell the client how to go on.
      EXPECT_THAT(taken.error().message, ::testing::HasSubstr("read again from the oldest entry"));
    }
  }
}

TEST(RecipientdQueryString, PairsInOrderWithValuesDecoded) {
  using Shown = std::vector<std::string>;  // each parameter as "name=value"
  struct Case {
    std::string target;
    std::optional<Shown> parameters;  // absent when the query is refused
  };
  // An empty piece counts only when an '&' follows it: "?&" gives one empty pair, "?a&" gives just
  // a, and "?a&&b=" gives three. The query is split before values are decoded, so "%26" puts an
  // '&' into the value without starting a new parameter. Repeated names are kept, '+' is not a
  // space, and names stay as sent: "a%20b" is not decoded.
  const std::vector<Case> cases{
      {.target = "/v1/changes", .parameters = Shown{}},
      {.target = "/v1/changes?", .parameters = Shown{}},
      {.target = "/v1/changes?limit=5&limit=6", .parameters = Shown{"limit=5", "limit=6"}},
      {.target = "/v1/changes?a&", .parameters = Shown{"a="}},
      {.target = "/v1/changes?&", .parameters = Shown{"="}},
      {.target = "/v1/changes?a&&b=", .parameters = Shown{"a=", "=", "b="}},
      {.target = "/v1/changes?a=b=c", .parameters = Shown{"a=b=c"}},
      {.target = "/v1/changes?a=%2B+%26%3d", .parameters = Shown{"a=++&="}},
      {.target = "/v1/changes?a%20b=1", .parameters = Shown{"a%20b=1"}},
      // Bytes outside RFC 3986's query grammar stand for themselves.
      {.target = "/v1/changes?t=a|b[c]{d}^\"\xC3\xA9",
       .parameters = Shown{"t=a|b[c]{d}^\"\xC3\xA9"}},
      {.target = "/v1/changes?a=1&after=%zz", .parameters = std::nullopt},
      {.target = "/v1/changes?after=%4", .parameters = std::nullopt},
  };
  for (const Case& test : cases) {
    const auto parameters = query_parameters(test.target);
    ASSERT_EQ(parameters.has_value(), test.parameters.has_value()) << test.target;
    if (!parameters.has_value()) {
      EXPECT_EQ(parameters.error().kind, Refusal::Kind::BadRequest);
      // rfind with position 0 can match only at the start, so this is a prefix test. The message
      // names the parameter and counts characters within its value: the '%' in "a=1&after=%zz" is
      // at character 0, whatever comes before it in the query.
      EXPECT_EQ(parameters.error().message.rfind("after: a '%' at character 0", 0), 0U)
          << parameters.error().message;
      // A refused query holds no parameters, so the loop below must not read them.
      continue;
    }
    Shown shown;
    for (const auto& [name, value] : *parameters) {
      shown.push_back(std::string(name) + "=" + value);
    }
    EXPECT_EQ(shown, test.parameters.value_or(Shown{})) << test.target;
  }
}

TEST(RecipientdRequestLog, OneJsonObjectALineWithTheRoutePatternAndNoQuery) {
  const std::string line = request_log_line(RequestLog{.request_id = "r-1",
                                                       .method = "GET",
                                                       .route = "/v1/recipients/{login}",
                                                       .status = 404,
                                                       .duration = std::chrono::microseconds(7),
                                                       .bytes = 12,
                                                       .client = "127.0.0.1:5000",
                                                       .actor = ""});
  // A line break inside the record would split it in two for anything that reads the log line by
  // line.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  const boost::json::object parsed = boost::json::parse(line).as_object();
  EXPECT_EQ(parsed.at("level"), "info");
  EXPECT_EQ(parsed.at("request_id"), "r-1");
  EXPECT_EQ(parsed.at("route"), "/v1/recipients/{login}");
  EXPECT_EQ(parsed.at("status"), 404);
  EXPECT_EQ(parsed.at("bytes"), 12);
  EXPECT_EQ(parsed.at("client"), "127.0.0.1:5000");
  // A missing actor leaves the key out instead of writing an empty one; the second record below
  // shows the key when there is an actor.
  EXPECT_FALSE(parsed.contains("actor"));
  const std::string time(parsed.at("time").as_string());
  // The time changes from run to run, so only its shape is checked: 27 characters, which leaves
  // room for six digits of fraction, and a final 'Z'.
  EXPECT_EQ(time.size(), std::string("2026-12-20T15:41:00.123456Z").size()) << time;
  EXPECT_EQ(time.back(), 'Z');
  const auto with_actor =
      boost::json::parse(request_log_line(RequestLog{.request_id = "r",
                                                     .method = "GET",
                                                     .route = "-",
                                                     .status = 200,
                                                     .duration = std::chrono::microseconds(1),
                                                     .bytes = 0,
                                                     .client = "-",
                                                     .actor = "ops"}));
  EXPECT_EQ(with_actor.at("actor"), "ops");
  // Bytes that are not UTF-8 still give valid JSON.
  EXPECT_NO_THROW(
      (void)boost::json::parse(log_line(LogLevel::Error, "bad \xFF\n byte")).at("message"));
}

using Start = WorkerPool::Start;

// Jobs start in order on the workers, each called once, in time.
TEST(RecipientdWorkerPool, RunsEveryJobOnceInOrder) {
  // Guards the list, which the worker appends to while this thread polls its size.
  std::mutex mutex;
  std::vector<int> started;
  std::atomic<int> late{0};
  const std::thread::id submitter = std::this_thread::get_id();
  std::atomic<bool> on_submitter{false};
  {
    // One worker makes the order of starts observable; with more, jobs could reach the lock out of
    // turn. The ten-second timeout is long enough that no job should be late.
    WorkerPool pool(1, std::chrono::seconds(10));
    for (int job = 0; job < 100; ++job) {
      // The number is captured by value because the job may run after the loop has moved on or
      // ended; by reference it would read a changed or dead variable.
      pool.submit([&, job](Start start) noexcept {
        // Late jobs are counted as well, so the waiting loop still reaches 100 and the test fails
        // on its checks instead of hanging.
        if (start == Start::TooLate) {
          ++late;
          return;
        }
        if (std::this_thread::get_id() == submitter) {
          on_submitter = true;
        }
        const std::scoped_lock lock(mutex);
        started.push_back(job);
      });
    }
    // All jobs must be accounted for before the block ends, since closing the pool tells those
    // still waiting TooLate.
    while (true) {
      {
        const std::scoped_lock lock(mutex);
        if (started.size() + static_cast<std::size_t>(late.load()) == 100) {
          break;
        }
      }
      // Outside the inner block, so the lock is released and the worker can append.
      std::this_thread::yield();
    }
  }
  EXPECT_EQ(late.load(), 0);
  EXPECT_FALSE(on_submitter.load());
  // Read without the lock: all jobs have reported and the pool is gone, so nothing else touches
  // the list.
  ASSERT_EQ(started.size(), 100U);
  EXPECT_TRUE(std::ranges::is_sorted(started));
}

// With every worker held, a queued job is told TooLate once its timeout has
// passed, without waiting for a worker; the held job then finishes and the
// pool goes on.
TEST(RecipientdWorkerPool, AJobNoWorkerTakesIsToldTooLateAtItsTimeout) {
  constexpr auto kTimeout = std::chrono::milliseconds(100);
  std::atomic<bool> release{false};
  std::atomic<int> late{0};
  std::atomic<int> in_time{0};
  // Starts below any real delay, so if the job is never told, the comparison with the timeout
  // fails.
  std::atomic<std::int64_t> told_after_ms{-1};
  WorkerPool pool(1, kTimeout);
  // This job occupies the only worker until release is set, so the next one can do nothing but
  // wait in the queue.
  pool.submit([&](Start start) noexcept {
    if (start == Start::InTime) {
      while (!release.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ++in_time;
    }
  });
  // Taken before the submit, so the measured delay includes the pool's whole wait. Taken
  // afterwards, it could come out just under 100 ms although the pool had kept its timeout.
  const auto queued = std::chrono::steady_clock::now();
  pool.submit([&](Start start) noexcept {
    if (start == Start::TooLate) {
      told_after_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - queued)
                          .count();
      // Counted after the delay is stored: once the test sees the count, the delay is there to
      // read.
      ++late;
    } else {
      ++in_time;
    }
  });
  // The held job cannot count itself before release, so a sum above zero means that the second job
  // was told something. The ten-second limit turns a pool that never answers into a failure rather
  // than a hang.
  while (late.load() + in_time.load() == 0 &&
         std::chrono::steady_clock::now() - queued < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // An expectation, not an assertion: returning here would leave release unset, and closing the
  // pool would wait for the held job without end.
  EXPECT_EQ(late.load(), 1);
  EXPECT_GE(told_after_ms.load(), kTimeout.count());
  // Set only after the checks, which shows that TooLate arrived while the worker was still held.
  release = true;
  std::atomic<bool> after{false};
  // This job reports through its own flag rather than in_time, so the final count of 1 stands for
  // the held job alone and shows that the late job was not also run in time.
  pool.submit([&](Start start) noexcept { after = start == Start::InTime; });
  while (!after.load() && std::chrono::steady_clock::now() - queued < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(after.load());
  EXPECT_EQ(in_time.load(), 1);
}

// Closing the pool lets the running job finish and tells the waiting ones
// TooLate: none is lost, none runs twice.
TEST(RecipientdWorkerPool, ClosingTellsTheWaitingJobsTooLate) {
  // The counters and the flag are declared outside the pool's block because jobs still use them
  // while the pool closes.
  std::atomic<int> in_time{0};
  std::atomic<int> late{0};
  std::atomic<bool> running{false};
  {
    // With a ten-second timeout, a TooLate within this short test can come only from closing the
    // pool.
    WorkerPool pool(1, std::chrono::seconds(10));
    pool.submit([&](Start start) noexcept {
      running = true;
      // Keeps the worker busy while the ten jobs are queued and the pool begins to close.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // The conditional picks one of the two counters itself, not a copy of it, so the increment
      // reaches the chosen atomic.
      ++(start == Start::InTime ? in_time : late);
    });
    // Without this wait the pool could close before the worker took the first job, which would
    // then be told TooLate too: 0 in time and 11 late instead of 1 and 10.
    while (!running.load()) {
      std::this_thread::yield();
    }
    for (int job = 0; job < 10; ++job) {
      pool.submit([&](Start start) noexcept { ++(start == Start::InTime ? in_time : late); });
    }
  }
  // Read after the block, when the pool's destructor has dealt with every job: 1 and 10 add up to
  // the 11 submitted.
  EXPECT_EQ(in_time.load(), 1);
  EXPECT_EQ(late.load(), 10);
}

}  // namespace
}  // namespace recipientd
