// Bad requests of every kind: each gets its 4xx with a clear message, and
// the server goes on serving.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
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

BadRequest bad(std::string name, std::string method, std::string target, std::string body,
               unsigned status, std::string kind, std::string message) {
  return BadRequest{.name = std::move(name),
                    .method = std::move(method),
                    .target = std::move(target),
                    .body = std::move(body),
                    .status = status,
                    .kind = std::move(kind),
                    .message = std::move(message)};
}

const std::vector<BadRequest>& bad_requests() {
  static const std::vector<BadRequest> cases{
      bad("malformed_json", "POST", "/v1/merges", "{github}", 400, "BadRequest",
          "body: malformed JSON, at byte 1"),
      bad("truncated_json", "POST", "/v1/merges", R"({"github": {"github_login": "oc)", 400,
          "BadRequest", "body: malformed JSON, the body ends inside a value"),
      bad("trailing_garbage", "POST", "/v1/merges", R"({"github": {}} x)", 400, "BadRequest",
          "body: malformed JSON"),
      bad("empty_body", "POST", "/v1/merges", "", 400, "BadRequest", "body: empty"),
      bad("not_an_object", "POST", "/v1/merges", "[]", 400, "BadRequest",
          "body: expected an object, got an array"),
      bad("text_as_number", "POST", "/v1/merges", with_github(R"("github_id": 5)"), 400,
          "BadRequest", "github.github_id: expected a string, got an integer"),
      bad("optional_as_bool", "POST", "/v1/merges", with_github(R"("discord_username": true)"), 400,
          "BadRequest", "github.discord_username: expected a string or null, got true"),
      bad("list_of_numbers", "POST", "/v1/merges", with_github(R"("profile_list_1": ["a", 2])"),
          400, "BadRequest", "github.profile_list_1[1]: expected a string, got an integer"),
      bad("login_as_null", "POST", "/v1/merges", R"({"github": {"github_login": null}})", 400,
          "BadRequest", "github.github_login: expected a string, got null"),
      bad("duplicate_member", "POST", "/v1/merges",
          R"({"github": {"github_login": "a", "github_login": "b"}})", 400, "BadRequest",
          "github.github_login: given twice"),
      bad("duplicate_top_member", "POST", "/v1/merges", R"({"github": {}, "github": {}})", 400,
          "BadRequest", "github: given twice"),
      bad("unknown_top_field", "POST", "/v1/merges", R"({"githib": {}})", 400, "BadRequest",
          "githib: unknown field (known: github, shopify_customer, shopify_shipment"),
      bad("unknown_nested_field", "POST", "/v1/merges", with_github(R"("nickname": "x")"), 400,
          "BadRequest", "github.nickname: unknown field"),
      bad("stored_record_in_request", "POST", "/v1/merges", R"({"existing": {}})", 400,
          "BadRequest", "existing: unknown field"),
      bad("empty_login", "POST", "/v1/merges", R"({"github": {"github_login": ""}})", 400,
          "BadRequest", "github.github_login: must not be empty"),
      bad("nul_in_login", "POST", "/v1/merges", R"({"github": {"github_login": "a\u0000b"}})", 400,
          "BadRequest", "github.github_login: must not hold a NUL character"),
      bad("invalid_utf8", "POST", "/v1/merges", "{\"github\": {\"github_login\": \"oc\xff\"}}", 400,
          "BadRequest", "body: not valid UTF-8 (byte 31)"),
      bad("overlong_utf8", "POST", "/v1/merges", "{\"github\": {\"github_login\": \"\xc0\xaf\"}}",
          400, "BadRequest", "body: not valid UTF-8"),
      bad("lone_surrogate_escape", "POST", "/v1/merges",
          R"({"github": {"github_login": "\ud800"}})", 400, "BadRequest", "body: malformed JSON"),
      bad("version_too_large", "PUT", "/v1/links/l1",
          R"({"link_id": "l1", "stamp": 9223372036854775808})", 400, "BadRequest",
          "stamp: expected an integer from -9223372036854775808 to 9223372036854775807, got an "
          "integer out of range"),
      bad("fraction_as_integer", "PUT", "/v1/links/l1", R"({"link_id": "l1", "stamp": 1.5})", 400,
          "BadRequest", "stamp: expected an integer"),
      bad("item_active_as_text", "PUT", "/v1/items/i1", R"({"item_id": "i1", "active": "yes"})",
          400, "BadRequest", "active: expected true or false, got a string"),
      bad("override_unknown_field", "PUT", "/v1/recipients/octocat/manual-overrides",
          R"({"discord": "x"})", 400, "BadRequest",
          "discord: unknown field (known: discord_username)"),
      bad("login_with_nul", "GET", "/v1/recipients/a%00b", "", 400, "BadRequest",
          "login in the path: must not hold a NUL character"),
      bad("login_with_bad_percent", "GET", "/v1/recipients/a%zz", "", 400, "BadRequest",
          "login in the path: a '%' at character 1"),
      bad("login_with_cut_percent", "GET", "/v1/recipients/a%4", "", 400, "BadRequest",
          "is not followed by two hex digits"),
      bad("login_not_utf8", "GET", "/v1/recipients/%FF", "", 400, "BadRequest",
          "login in the path: not valid UTF-8"),
      bad("login_with_encoded_slash", "GET", "/v1/recipients/a%2Fb", "", 404, "NotFound",
          "recipient a/b not found"),
      bad("login_dot_dot", "GET", "/v1/recipients/..", "", 404, "NotFound",
          "recipient .. not found"),
      bad("login_encoded_dot_dot", "GET", "/v1/recipients/%2E%2E/conflict-notes", "", 200, "", ""),
      bad("empty_login_in_path", "GET", "/v1/recipients/", "", 404, "NoRoute", "no route for"),
      bad("extra_segment", "GET", "/v1/recipients/a/b", "", 404, "NoRoute",
          "no route for /v1/recipients/a/b"),
      bad("asterisk_target", "OPTIONS", "*", "", 400, "BadRequest", "must be a path"),
      bad("wrong_method", "PATCH", "/v1/merges", "", 405, "MethodNotAllowed", "allowed: POST"),
  };
  return cases;
}

class RecipientdBadRequests : public ::testing::TestWithParam<BadRequest> {
 protected:
  static void SetUpTestSuite() {
    server() = std::make_unique<ServerProcess>(std::vector<std::string>{"--read-timeout", "1"});
  }
  static void TearDownTestSuite() { server().reset(); }
  // One server for the whole table: the health check after each case shows
  // that it goes on serving.
  static std::unique_ptr<ServerProcess>& server() {
    static std::unique_ptr<ServerProcess> shared;
    return shared;
  }
};

TEST_P(RecipientdBadRequests, AnswerAndTheServerGoesOn) {
  const BadRequest& bad = GetParam();
  const Reply reply = request(server()->port(), bad.method, bad.target, bad.body);
  EXPECT_EQ(reply.status, bad.status) << reply.body;
  EXPECT_EQ(reply.error_kind(), bad.kind) << reply.body;
  EXPECT_THAT(reply.error_message(), HasSubstr(bad.message)) << reply.body;
  EXPECT_EQ(request(server()->port(), "GET", "/healthz").status, 200U);
}

INSTANTIATE_TEST_SUITE_P(Table, RecipientdBadRequests, ::testing::ValuesIn(bad_requests()),
                         [](const ::testing::TestParamInfo<BadRequest>& param) {
                           return param.param.name;
                         });

// Requests that break the HTTP layer's limits, on a server with small limits.
class RecipientdLimits : public ::testing::Test {
 protected:
  [[nodiscard]] std::uint16_t port() const { return server_.port(); }
  void expect_still_serving() const { EXPECT_EQ(request(port(), "GET", "/healthz").status, 200U); }

 private:
  ServerProcess server_{{"--read-timeout", "0.5"}};
};

TEST_F(RecipientdLimits, TenMebibyteBodyIsTooLarge) {
  const std::string body(std::size_t{10} * 1024 * 1024, 'x');
  const Reply reply = request(port(), "POST", "/v1/merges", body);
  EXPECT_EQ(reply.status, 413U);
  EXPECT_EQ(reply.error_kind(), "PayloadTooLarge");
  EXPECT_THAT(reply.error_message(), HasSubstr("longer than 1048576 bytes"));
  expect_still_serving();
}

TEST_F(RecipientdLimits, HeaderThatNeverEndsIsTooLarge) {
  std::string text = "GET /healthz HTTP/1.1\r\nHost: x\r\n";
  while (text.size() < std::size_t{64} * 1024) {
    text += "X-Filler: " + std::string(100, 'y') + "\r\n";
  }
  const Reply reply = exchange_raw(port(), text);
  EXPECT_EQ(reply.status, 431U);
  EXPECT_EQ(reply.error_kind(), "RequestHeaderFieldsTooLarge");
  expect_still_serving();
}

TEST_F(RecipientdLimits, HeaderThatStopsComingTimesOut) {
  const Reply reply = exchange_raw(port(), "GET /healthz HTTP/1.1\r\nHost: x\r\nX-A: ");
  EXPECT_EQ(reply.status, 408U);
  EXPECT_EQ(reply.error_kind(), "RequestTimeout");
  expect_still_serving();
}

TEST_F(RecipientdLimits, BodyShorterThanItsLengthTimesOut) {
  const Reply reply = exchange_raw(
      port(), "POST /v1/merges HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"gi");
  EXPECT_EQ(reply.status, 408U);
  expect_still_serving();
}

TEST_F(RecipientdLimits, MalformedRequestLineIsABadRequest) {
  const Reply reply = exchange_raw(port(), "GET /healthz\r\n\r\n");
  EXPECT_EQ(reply.status, 400U);
  EXPECT_THAT(reply.error_message(), HasSubstr("malformed HTTP request"));
  expect_still_serving();
}

TEST(RecipientdConnectionLimit, IdleConnectionsMakeRoomForANewOne) {
  ServerProcess server({"--max-connections", "2"});
  Connection first(server.port());
  Connection second(server.port());
  ASSERT_TRUE(first.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(first.receive().status, 200U);
  // A connection counts as idle once the server has finished writing to it,
  // which the client cannot see: a long pause, so that the first one is idle
  // longest however the server's threads are scheduled.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(second.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(second.receive().status, 200U);
  // Both idle (time for the server to finish writing): the one idle longest
  // is closed for the new client.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const Reply third = exchange_raw(server.port(), "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(third.status, 200U);
  ASSERT_TRUE(second.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(second.receive().status, 200U);
}

TEST(RecipientdConnectionLimit, OneConnectionTooManyGetsServiceUnavailable) {
  ServerProcess server({"--max-connections", "2"});
  Connection first(server.port());
  Connection second(server.port());
  // Both busy with a body that has yet to arrive: neither can be given up.
  for (Connection* busy : {&first, &second}) {
    ASSERT_TRUE(busy->send("POST /v1/merges HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n{"));
  }
  // Time for the server to read both headers.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const Reply third = exchange_raw(server.port(), "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(third.status, 503U);
  EXPECT_EQ(third.error_kind(), "TooManyConnections");
  EXPECT_EQ(third.headers.at("retry-after"), "1");
}

TEST(RecipientdCommandLine, UnknownOptionIsRefusedWithOneLine) {
  const Finished run = run_program({"--verbose"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "recipientd: unknown option --verbose (see --help)\n");
}

TEST(RecipientdCommandLine, BadValuesAreRefused) {
  for (const auto& arguments : std::vector<std::vector<std::string>>{{"--threads", "0"},
                                                                     {"--listen", "nowhere"},
                                                                     {"--threads"},
                                                                     {"stray"},
                                                                     {"--help=yes"},
                                                                     {"--body-limit", "-1"},
                                                                     {"--read-from", "replica"},
                                                                     {"--read-from", "standby"}}) {
    const Finished run = run_program(arguments);
    EXPECT_EQ(run.status, 2) << arguments.front();
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

TEST(RecipientdCommandLine, TheConnectionStringIsNeverRepeated) {
  const Finished run = run_program(
      {"--store", "postgresql://user:s3cret@127.0.0.1:1/none", "--listen", "127.0.0.1:0"});
  EXPECT_NE(run.status, 0);
  EXPECT_THAT(run.err, ::testing::Not(HasSubstr("s3cret")));
  EXPECT_THAT(run.out, ::testing::Not(HasSubstr("s3cret")));
}

TEST(RecipientdCommandLine, HelpAndVersion) {
  const Finished help = run_program({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("--listen HOST:PORT"));
  const Finished version = run_program({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_THAT(version.out, ::testing::StartsWith("recipientd "));
  EXPECT_THAT(version.out, HasSubstr("Apache License, Version 2.0"));
}

}  // namespace
}  // namespace recipientd::testing
