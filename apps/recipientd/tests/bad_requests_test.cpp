// Bad requests of every kind: each gets its 4xx with a clear message, and
// the server goes on serving.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/bodies.hpp"
#include "support/http_client.hpp"
#include "support/server_process.hpp"

namespace recipientd::testing {
namespace {

using ::testing::HasSubstr;

struct BadRequest {
  std::string name;
  std::string method;
  std::string target;
  std::string body;
  unsigned status;
  std::string kind;
  std::string message;  // a part of the error message
};

// Shown by name in test reports.
void PrintTo(const BadRequest& bad, std::ostream* out) {
  *out << bad.name;
}

std::string with_github(std::string_view members) {
  return R"({"github": {"github_login": "octocat", )" + std::string(members) + "}}";
}

const std::vector<BadRequest>& bad_requests() {
  static const std::vector<BadRequest> cases{
      {"malformed_json", "POST", "/v1/merges", "{github}", 400, "BadRequest",
       "body: malformed JSON, at byte 1"},
      {"truncated_json", "POST", "/v1/merges", R"({"github": {"github_login": "oc)", 400,
       "BadRequest", "body: malformed JSON, the body ends inside a value"},
      {"trailing_garbage", "POST", "/v1/merges", R"({"github": {}} x)", 400, "BadRequest",
       "body: malformed JSON"},
      {"empty_body", "POST", "/v1/merges", "", 400, "BadRequest", "body: empty"},
      {"not_an_object", "POST", "/v1/merges", "[]", 400, "BadRequest",
       "body: expected an object, got an array"},
      {"text_as_number", "POST", "/v1/merges", with_github(R"("github_id": 5)"), 400, "BadRequest",
       "github.github_id: expected a string, got an integer"},
      {"optional_as_bool", "POST", "/v1/merges", with_github(R"("discord_username": true)"), 400,
       "BadRequest", "github.discord_username: expected a string or null, got true"},
      {"list_of_numbers", "POST", "/v1/merges", with_github(R"("profile_list_1": ["a", 2])"), 400,
       "BadRequest", "github.profile_list_1[1]: expected a string, got an integer"},
      {"login_as_null", "POST", "/v1/merges", R"({"github": {"github_login": null}})", 400,
       "BadRequest", "github.github_login: expected a string, got null"},
      {"unknown_top_field", "POST", "/v1/merges", R"({"githib": {}})", 400, "BadRequest",
       "githib: unknown field (known: github, shopify_customer, shopify_shipment"},
      {"unknown_nested_field", "POST", "/v1/merges", with_github(R"("nickname": "x")"), 400,
       "BadRequest", "github.nickname: unknown field"},
      {"stored_record_in_request", "POST", "/v1/merges", R"({"existing": {}})", 400, "BadRequest",
       "existing: unknown field"},
      {"empty_login", "POST", "/v1/merges", R"({"github": {"github_login": ""}})", 400,
       "BadRequest", "github.github_login: must not be empty"},
      {"nul_in_login", "POST", "/v1/merges", R"({"github": {"github_login": "a\u0000b"}})", 400,
       "BadRequest", "github.github_login: must not hold a NUL character"},
      {"invalid_utf8", "POST", "/v1/merges", "{\"github\": {\"github_login\": \"oc\xff\"}}", 400,
       "BadRequest", "body: not valid UTF-8 (byte 31)"},
      {"overlong_utf8", "POST", "/v1/merges", "{\"github\": {\"github_login\": \"\xc0\xaf\"}}", 400,
       "BadRequest", "body: not valid UTF-8"},
      {"lone_surrogate_escape", "POST", "/v1/merges", R"({"github": {"github_login": "\ud800"}})",
       400, "BadRequest", "body: malformed JSON"},
      {"version_too_large", "PUT", "/v1/links/l1",
       R"({"link_id": "l1", "stamp": 9223372036854775808})", 400, "BadRequest",
       "stamp: expected an integer from -9223372036854775808 to 9223372036854775807, got an "
       "integer out of range"},
      {"fraction_as_integer", "PUT", "/v1/links/l1", R"({"link_id": "l1", "stamp": 1.5})", 400,
       "BadRequest", "stamp: expected an integer"},
      {"item_active_as_text", "PUT", "/v1/items/i1", R"({"item_id": "i1", "active": "yes"})", 400,
       "BadRequest", "active: expected true or false, got a string"},
      {"override_unknown_field", "PUT", "/v1/recipients/octocat/manual-overrides",
       R"({"discord": "x"})", 400, "BadRequest",
       "discord: unknown field (known: discord_username)"},
      {"login_with_nul", "GET", "/v1/recipients/a%00b", "", 400, "BadRequest",
       "login in the path: must not hold a NUL character"},
      {"login_with_bad_percent", "GET", "/v1/recipients/a%zz", "", 400, "BadRequest",
       "login in the path: a '%' at character 1"},
      {"login_with_cut_percent", "GET", "/v1/recipients/a%4", "", 400, "BadRequest",
       "is not followed by two hex digits"},
      {"login_not_utf8", "GET", "/v1/recipients/%FF", "", 400, "BadRequest",
       "login in the path: not valid UTF-8"},
      {"login_with_encoded_slash", "GET", "/v1/recipients/a%2Fb", "", 404, "NotFound",
       "recipient a/b not found"},
      {"login_dot_dot", "GET", "/v1/recipients/..", "", 404, "NotFound", "recipient .. not found"},
      {"login_encoded_dot_dot", "GET", "/v1/recipients/%2E%2E/conflict-notes", "", 200, "", ""},
      {"empty_login_in_path", "GET", "/v1/recipients/", "", 404, "NoRoute", "no route for"},
      {"extra_segment", "GET", "/v1/recipients/a/b", "", 404, "NoRoute",
       "no route for /v1/recipients/a/b"},
      {"asterisk_target", "OPTIONS", "*", "", 400, "BadRequest", "must be a path"},
      {"wrong_method", "PATCH", "/v1/merges", "", 405, "MethodNotAllowed", "allowed: POST"},
  };
  return cases;
}

class BadRequests : public ::testing::TestWithParam<BadRequest> {
 protected:
  static void SetUpTestSuite() { server_ = new ServerProcess({"--read-timeout", "1"}); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static ServerProcess* server_;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
};

ServerProcess* BadRequests::server_ = nullptr;

TEST_P(BadRequests, AnswerAndTheServerGoesOn) {
  const BadRequest& bad = GetParam();
  const Reply reply = request(server_->port(), bad.method, bad.target, bad.body);
  EXPECT_EQ(reply.status, bad.status) << reply.body;
  EXPECT_EQ(reply.error_kind(), bad.kind) << reply.body;
  EXPECT_THAT(reply.error_message(), HasSubstr(bad.message)) << reply.body;
  EXPECT_EQ(request(server_->port(), "GET", "/healthz").status, 200U);
}

INSTANTIATE_TEST_SUITE_P(Table, BadRequests, ::testing::ValuesIn(bad_requests()),
                         [](const ::testing::TestParamInfo<BadRequest>& param) {
                           return param.param.name;
                         });

// Requests that break the HTTP layer's limits, on a server with small limits.
class Limits : public ::testing::Test {
 protected:
  ServerProcess server_{{"--read-timeout", "0.5"}};

  void expect_still_serving() const {
    EXPECT_EQ(request(server_.port(), "GET", "/healthz").status, 200U);
  }
};

TEST_F(Limits, TenMebibyteBodyIsTooLarge) {
  const std::string body(10U * 1024U * 1024U, 'x');
  const Reply reply = request(server_.port(), "POST", "/v1/merges", body);
  EXPECT_EQ(reply.status, 413U);
  EXPECT_EQ(reply.error_kind(), "PayloadTooLarge");
  EXPECT_THAT(reply.error_message(), HasSubstr("longer than 1048576 bytes"));
  expect_still_serving();
}

TEST_F(Limits, HeaderThatNeverEndsIsTooLarge) {
  std::string text = "GET /healthz HTTP/1.1\r\nHost: x\r\n";
  while (text.size() < 64U * 1024U) {
    text += "X-Filler: " + std::string(100, 'y') + "\r\n";
  }
  const Reply reply = exchange_raw(server_.port(), text);
  EXPECT_EQ(reply.status, 431U);
  EXPECT_EQ(reply.error_kind(), "RequestHeaderFieldsTooLarge");
  expect_still_serving();
}

TEST_F(Limits, HeaderThatStopsComingTimesOut) {
  const Reply reply = exchange_raw(server_.port(), "GET /healthz HTTP/1.1\r\nHost: x\r\nX-A: ");
  EXPECT_EQ(reply.status, 408U);
  EXPECT_EQ(reply.error_kind(), "RequestTimeout");
  expect_still_serving();
}

TEST_F(Limits, BodyShorterThanItsLengthTimesOut) {
  const Reply reply = exchange_raw(
      server_.port(), "POST /v1/merges HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"gi");
  EXPECT_EQ(reply.status, 408U);
  expect_still_serving();
}

TEST_F(Limits, MalformedRequestLineIsABadRequest) {
  const Reply reply = exchange_raw(server_.port(), "GET /healthz\r\n\r\n");
  EXPECT_EQ(reply.status, 400U);
  EXPECT_THAT(reply.error_message(), HasSubstr("malformed HTTP request"));
  expect_still_serving();
}

TEST(ConnectionLimit, OneConnectionTooManyGetsServiceUnavailable) {
  ServerProcess server({"--max-connections", "2"});
  Connection first(server.port());
  Connection second(server.port());
  ASSERT_TRUE(first.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(first.receive().status, 200U);
  ASSERT_TRUE(second.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(second.receive().status, 200U);
  const Reply third = exchange_raw(server.port(), "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(third.status, 503U);
  EXPECT_EQ(third.error_kind(), "TooManyConnections");
  EXPECT_EQ(third.headers.at("retry-after"), "1");
}

TEST(CommandLine, UnknownOptionIsRefusedWithOneLine) {
  const Finished run = run_program({"--verbose"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "recipientd: unknown option --verbose (see --help)\n");
}

TEST(CommandLine, BadValuesAreRefused) {
  for (const auto& arguments : std::vector<std::vector<std::string>>{{"--threads", "0"},
                                                                     {"--listen", "nowhere"},
                                                                     {"--threads"},
                                                                     {"stray"},
                                                                     {"--help=yes"},
                                                                     {"--body-limit", "-1"}}) {
    const Finished run = run_program(arguments);
    EXPECT_EQ(run.status, 2) << arguments.front();
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

TEST(CommandLine, TheConnectionStringIsNeverRepeated) {
  const Finished run = run_program(
      {"--store", "postgresql://user:s3cret@127.0.0.1:1/none", "--listen", "127.0.0.1:0"});
  EXPECT_NE(run.status, 0);
  EXPECT_THAT(run.err, ::testing::Not(HasSubstr("s3cret")));
  EXPECT_THAT(run.out, ::testing::Not(HasSubstr("s3cret")));
}

TEST(CommandLine, HelpAndVersion) {
  const Finished help = run_program({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("--listen HOST:PORT"));
  const Finished version = run_program({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_THAT(version.out, ::testing::StartsWith("recipientd "));
}

}  // namespace
}  // namespace recipientd::testing
