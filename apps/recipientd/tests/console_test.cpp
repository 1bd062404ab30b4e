// The console's page and files as the server sends them, over HTTP and
// HTTPS: their types, their caching (a strong ETag, 304 on If-None-Match),
// the policy that keeps the page to its own origin, open access beside a
// server with keys, and GET /v1/whoami for each kind of caller.
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/http_client.hpp"
#include "support/scheme_server.hpp"
#include "support/server_process.hpp"

namespace recipientd::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

using Headers = std::vector<std::pair<std::string, std::string>>;

// Checks the console's files, their caching and whoami against a real server. Each parameterized
// test gets a fresh fixture, whose server speaks the scheme that GetParam() names, and sends its
// GETs through get(); server() is there for other methods. The last test stands outside the
// fixture because it must start its server with a keys file: it makes keys by running the program,
// writes their lines to that file, starts the server on it, and then signs in with the keys
// themselves.
class RecipientdConsole : public ::testing::TestWithParam<Scheme> {
 protected:
  [[nodiscard]] Reply get(const std::string& target, const Headers& headers = {}) const {
    return server_.request("GET", target, {}, headers);
  }
  [[nodiscard]] const SchemeServer& server() const { return server_; }

 private:
  SchemeServer server_{GetParam()};
};

// Each TEST_P below runs twice, once over HTTP and once over HTTPS, with scheme_name supplying the
// suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Schemes, RecipientdConsole, ::testing::Values(Scheme::Http, Scheme::Https),
                         scheme_name);

TEST_P(RecipientdConsole, ServesEachFileWithItsTypeAndPolicy) {
  struct File {
    std::string target;
    std::string content_type;
    std::string begins;
  };
  // The page is expected under two targets, "/" and "/console/index.html". The beginnings tie a
  // body to its type, so a script sent in place of the stylesheet fails even if its headers are
  // right.
  const std::vector<File> files{
      {.target = "/", .content_type = "text/html; charset=utf-8", .begins = "<!doctype html>"},
      {.target = "/console/index.html",
       .content_type = "text/html; charset=utf-8",
       .begins = "<!doctype html>"},
      {.target = "/console/console.js",
       .content_type = "text/javascript; charset=utf-8",
       .begins = "// "},
      {.target = "/console/console.css", .content_type = "text/css; charset=utf-8", .begins = "/*"},
      {.target = "/console/icon.svg", .content_type = "image/svg+xml", .begins = "<svg"},
  };
  for (const File& file : files) {
    const Reply reply = get(file.target);
    ASSERT_EQ(reply.status, 200U) << file.target << ": " << reply.body;
    EXPECT_EQ(reply.header("content-type"), file.content_type) << file.target;
    EXPECT_THAT(reply.body, StartsWith(file.begins)) << file.target;
    // MatchesRegex must match the whole value: two quotes around exactly 32 lowercase hex digits.
    // A weak tag, which starts with W/, fails here.
    EXPECT_THAT(reply.header("etag"), MatchesRegex("\"[0-9a-f]{32}\"")) << file.target;
    EXPECT_EQ(reply.header("cache-control"), "no-cache") << file.target;
    const std::string policy = reply.header("content-security-policy");
    // The semicolon is part of the check: a second source after 'self' in default-src would fail.
    EXPECT_THAT(policy, StartsWith("default-src 'self';")) << file.target;
    EXPECT_THAT(policy, HasSubstr("frame-ancestors 'none'")) << file.target;
    // Rules out 'unsafe-inline' and 'unsafe-eval' in any directive.
    EXPECT_THAT(policy, Not(HasSubstr("unsafe"))) << file.target;
    EXPECT_EQ(reply.header("x-content-type-options"), "nosniff") << file.target;
    EXPECT_EQ(reply.header("referrer-policy"), "no-referrer") << file.target;
  }
  // The page names no other origin and no inline script or style.
  const std::string page = get("/").body;
  // These search the whole text, so even a plain link to another site fails. A script tag with
  // attributes, such as src, does not match "<script>" and is allowed.
  EXPECT_THAT(page, Not(HasSubstr("http://")));
  EXPECT_THAT(page, Not(HasSubstr("https://")));
  EXPECT_THAT(page, Not(HasSubstr("<script>")));
  EXPECT_THAT(page, Not(HasSubstr("style=")));
  EXPECT_THAT(page, Not(HasSubstr("<style")));
}

TEST_P(RecipientdConsole, RevalidatesWithTheStrongETag) {
  const Reply first = get("/console/console.js");
  ASSERT_EQ(first.status, 200U);
  const std::string etag = first.header("etag");
  struct Case {
    std::string if_none_match;
    unsigned status;
  };
  // If-None-Match compares weakly, so the W/ form still matches, as do a list holding the tag and
  // "*". The sixth case drops the last digit: of the tag's 34 characters it keeps 32, the opening
  // quote and 31 digits, then closes the quote, so a match on a mere prefix would show up as a
  // wrong 304.
  const std::vector<Case> cases{
      {.if_none_match = etag, .status = 304},
      {.if_none_match = "W/" + etag, .status = 304},
      {.if_none_match = R"("other", )" + etag, .status = 304},
      {.if_none_match = "*", .status = 304},
      {.if_none_match = R"("other")", .status = 200},
      {.if_none_match = etag.substr(0, etag.size() - 2) + "\"", .status = 200},
      {.if_none_match = "", .status = 200},
  };
  for (const Case& test : cases) {
    const Reply reply = get("/console/console.js", {{"If-None-Match", test.if_none_match}});
    EXPECT_EQ(reply.status, test.status) << test.if_none_match;
    // The tag is expected on the 304 as well as on the 200.
    EXPECT_EQ(reply.header("etag"), etag) << test.if_none_match;
    if (test.status == 304) {
      EXPECT_TRUE(reply.body.empty()) << test.if_none_match;
      EXPECT_EQ(reply.header("content-security-policy").empty(), false);
    } else {
      EXPECT_EQ(reply.body, first.body) << test.if_none_match;
    }
  }
  // Another file has another tag: the page's does not revalidate the script.
  EXPECT_EQ(get("/", {{"If-None-Match", etag}}).status, 200U);
}

TEST_P(RecipientdConsole, AnswersNothingButItsOwnFiles) {
  // The escapes reach the server as written: "%00" is three characters here, so the string is not
  // cut short at a NUL. Either 404 or 400 will do, but the answer must be JSON and not a file.
  for (const std::string target :
       {"/console/nope.js", "/console/..%2Fconsole.js", "/console/%2E%2E", "/console/CONSOLE.JS",
        "/console/console.js%00", "/console/tests"}) {
    const Reply reply = get(target);
    EXPECT_THAT(reply.status, ::testing::AnyOf(404U, 400U)) << target;
    EXPECT_EQ(reply.header("content-type"), "application/json") << target;
  }
  EXPECT_EQ(get("/console/").status, 404U);
  EXPECT_EQ(get("/console").status, 404U);
  // The path exists but the method does not fit, hence 405 with the allowed methods and not 404.
  const Reply post = server().request("POST", "/", "{}");
  EXPECT_EQ(post.status, 405U);
  EXPECT_EQ(post.header("allow"), "GET, HEAD");
}

TEST_P(RecipientdConsole, WhoamiWithoutKeysSaysAnyoneMayDoAnything) {
  const Reply reply = get("/v1/whoami");
  ASSERT_EQ(reply.status, 200U) << reply.body;
  // Objects compare without regard to member order, but an extra or missing member fails.
  EXPECT_EQ(reply.json(), boost::json::parse(R"({"actor": "", "role": "admin", "keys": false})"));
}

// A key made by `recipientd --new-key`: the key and its line.
struct Made {
  std::string key;
  std::string line;
};

// The program prints the key on its first line and the keys-file line on its second. For "K\nL\n"
// the first newline is at 1 and the next at 3, so the key is "K" and the line is 3 - 1 - 1 = 1
// character from index 2, "L". EXPECT is used because ASSERT cannot return from a function with a
// result.
Made make_key(const std::string& name, const std::string& role) {
  const Finished made = run_program({"--new-key", name, role});
  EXPECT_EQ(made.status, 0) << made.err;
  const std::size_t newline = made.out.find('\n');
  return {.key = made.out.substr(0, newline),
          .line = made.out.substr(newline + 1, made.out.find('\n', newline + 1) - newline - 1)};
}

TEST(RecipientdConsoleKeys, ThePageIsOpenAndWhoamiNamesEachKeysRole) {
  const std::vector<std::pair<std::string, std::string>> made_keys{
      {"desk", "reader"}, {"sync-job", "writer"}, {"ops", "admin"}};
  std::vector<Made> keys;
  std::string file_text;
  for (const auto& [name, role] : made_keys) {
    keys.push_back(make_key(name, role));
    file_text += keys.back().line + "\n";
  }
  // The process id keeps test processes running at the same time from sharing a file.
  const std::filesystem::path path =
      std::filesystem::path(::testing::TempDir()) / ("console-keys-" + std::to_string(::getpid()));
  // The temporary stream closes at the end of this statement, so the text is written out before
  // the server starts.
  std::ofstream(path) << file_text;
  ServerProcess server({"--keys", path.string()});
  ASSERT_NE(server.port(), 0);
  // The page and its files need no key: signing in happens on the page.
  EXPECT_EQ(request(server.port(), "GET", "/").status, 200U);
  EXPECT_EQ(request(server.port(), "GET", "/console/console.js").status, 200U);

  EXPECT_EQ(request(server.port(), "GET", "/v1/whoami").status, 401U);
  // A key that is not in the file gets the same 401 as no key at all.
  const Reply unknown = request(server.port(), "GET", "/v1/whoami", {},
                                {{"Authorization", "Bearer " + std::string(64, 'a')}});
  EXPECT_EQ(unknown.status, 401U);
  // keys and made_keys were filled in the same order, so one index finds a key and its expected
  // name and role.
  for (std::size_t index = 0; index < keys.size(); ++index) {
    const Reply reply = request(server.port(), "GET", "/v1/whoami", {},
                                {{"Authorization", "Bearer " + keys[index].key}});
    ASSERT_EQ(reply.status, 200U) << reply.body;
    EXPECT_EQ(reply.json().at("actor"), made_keys[index].first.c_str());
    EXPECT_EQ(reply.json().at("role"), made_keys[index].second.c_str());
    EXPECT_EQ(reply.json().at("keys"), true);
    // The answer must not echo the key it was asked with.
    EXPECT_THAT(reply.body, Not(HasSubstr(keys[index].key)));
  }
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace recipientd::testing
