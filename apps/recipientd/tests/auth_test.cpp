// Keys and roles against the running program: every route with every kind of
// caller, the keys file read again on SIGHUP, no key or digest in the log,
// the start-up refusals, and keys made by --new-key.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/bodies.hpp"
#include "support/http_client.hpp"
#include "support/server_process.hpp"

namespace recipientd::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A key made by `recipientd --new-key`: the key and the digest of its line.
struct MadeKey {
  std::string key;
  std::string line;    // "NAME ROLE SHA256HEX"
  std::string digest;  // the line's third field
};

// Runs the program and splits its output: the first line is the key, the second the line for a
// keys file. The check of the exit status does not stop the test, so after a failed run the fields
// hold whatever was printed, possibly nothing.
MadeKey new_key(const std::string& name, const std::string& role) {
  const Finished made = run_program({"--new-key", name, role});
  EXPECT_EQ(made.status, 0) << made.err;
  std::istringstream out(made.out);
  MadeKey key;
  std::getline(out, key.key);
  std::getline(out, key.line);
  // The digest is what follows the last space, so "ops admin 12ab" would give "12ab". A line
  // without a space would be taken whole, as npos + 1 is 0.
  key.digest = key.line.substr(key.line.rfind(' ') + 1);
  return key;
}

// A file in the temporary directory, removed with the object.
class TempFile {
 public:
  // The process id keeps test programs running side by side apart, and the counter keeps the files
  // of one process apart, for example "recipientd-keys.4242.0". The file itself does not exist
  // until the first write.
  explicit TempFile(std::string_view stem)
      : path_((std::filesystem::temp_directory_path() /
               (std::string(stem) + "." + std::to_string(::getpid()) + "." +
                std::to_string(next_number())))
                  .string()) {}
  // The destructor deletes the file, so a copy that went away first would take it from under the
  // other object.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  TempFile(TempFile&&) = delete;
  TempFile& operator=(TempFile&&) = delete;
  // Removing a path that does not exist is no error, so a test may delete the file itself or never
  // write it.
  ~TempFile() { std::filesystem::remove(path_); }

  [[nodiscard]] const std::string& path() const { return path_; }
  // Only the file changes, not the object, so the fixture can hand out a const reference and a
  // test can still rewrite its keys.
  void write(const std::string& text) const {
    // Written whole under another name and renamed, as an operator's editor
    // might: a reload never sees half a file.
    const std::string part = path_ + ".part";
    // The stream is a temporary that ends with this statement, which flushes and closes it. The
    // rename below therefore moves a complete file.
    std::ofstream(part, std::ios::binary | std::ios::trunc) << text;
    std::filesystem::rename(part, path_);
  }

 private:
  static unsigned next_number() {
    static unsigned number = 0;
    return number++;
  }
  std::string path_;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// The text is sent as given, so tests also pass a digest here to show that it does not work as a
// key.
Headers bearer(const std::string& key) {
  return {{"Authorization", "Bearer " + key}};
}

// Every route, as a request that a caller with the right passes to the route
// itself, and the least role that may call it. A route missing here fails
// CoversEveryRoute: each new route says who may call it in this table too.
struct RouteCase {
  // CoversEveryRoute compares this text exactly, braces included, and the tests cut the method off
  // at its first space.
  std::string route;  // as --routes prints it: "METHOD PATTERN"
  std::string target;
  std::string body;
  std::optional<std::string> needs;  // "reader", "writer", "admin"; absent: open
};

// The rows are sent in this order to one server, so the merge comes first and gives the later
// reads of octocat something to find. A route may have several rows: GET /v1/changes has three,
// one of them with a query, and they count as one in CoversEveryRoute. Only 401 and 403 matter to
// the callers of this table, so a row may well end in another error, such as the removal of
// link-9, which no row puts.
std::vector<RouteCase> route_cases() {
  return {
      {.route = "POST /v1/merges",
       .target = "/v1/merges",
       .body = merge_body("octocat"),
       .needs = "writer"},
      {.route = "GET /v1/recipients/{login}",
       .target = "/v1/recipients/octocat",
       .body = "",
       .needs = "reader"},
      {.route = "GET /v1/recipients/{login}/conflict-notes",
       .target = "/v1/recipients/octocat/conflict-notes",
       .body = "",
       .needs = "reader"},
      {.route = "PUT /v1/recipients/{login}/manual-overrides",
       .target = "/v1/recipients/octocat/manual-overrides",
       .body = R"({"discord_username": null})",
       .needs = "writer"},
      {.route = "GET /v1/changes", .target = "/v1/changes", .body = "", .needs = "reader"},
      {.route = "GET /v1/recipients/{login}/provenance",
       .target = "/v1/recipients/octocat/provenance",
       .body = "",
       .needs = "reader"},
      {.route = "GET /v1/changes", .target = "/v1/changes?limit=5", .body = "", .needs = "reader"},
      {.route = "GET /v1/recipients/{login}/versions",
       .target = "/v1/recipients/octocat/versions?page_size=2",
       .body = "",
       .needs = "reader"},
      {.route = "GET /v1/recipients/{login}/versions/{version}",
       .target = "/v1/recipients/octocat/versions/1",
       .body = "",
       .needs = "reader"},
      // Without If-Match: 428 for a caller that may call it, nothing changes.
      {.route = "POST /v1/recipients/{login}/revert",
       .target = "/v1/recipients/octocat/revert",
       .body = R"({"to_version": 1})",
       .needs = "writer"},
      {.route = "DELETE /v1/recipients/{login}",
       .target = "/v1/recipients/octocat",
       .body = "",
       .needs = "admin"},
      {.route = "PUT /v1/links/{link_id}",
       .target = "/v1/links/link-1",
       .body = R"({"link_id": "link-1", "recipient_key": "octocat"})",
       .needs = "writer"},
      {.route = "DELETE /v1/links/{link_id}",
       .target = "/v1/links/link-9",
       .body = "",
       .needs = "writer"},
      {.route = "PUT /v1/items/{item_id}",
       .target = "/v1/items/item-1",
       .body = R"({"item_id": "item-1", "link_id": "link-1", "label": "t"})",
       .needs = "writer"},
      {.route = "DELETE /v1/items/{item_id}",
       .target = "/v1/items/item-9",
       .body = "",
       .needs = "writer"},
      {.route = "GET /healthz", .target = "/healthz", .body = "", .needs = std::nullopt},
      {.route = "GET /readyz", .target = "/readyz", .body = "", .needs = std::nullopt},
      {.route = "GET /metrics", .target = "/metrics", .body = "", .needs = std::nullopt},
      {.route = "GET /v1/changes", .target = "/v1/changes", .body = "", .needs = "reader"},
      {.route = "GET /v1/whoami", .target = "/v1/whoami", .body = "", .needs = "reader"},
      {.route = "GET /", .target = "/", .body = "", .needs = std::nullopt},
      {.route = "GET /console/{asset}",
       .target = "/console/console.js",
       .body = "",
       .needs = std::nullopt},
  };
}

// Puts the roles in order, so that a smaller number means fewer rights: a reader (1) on a writer's
// route (2) falls short, an admin (3) does not. Any other word counts as admin.
int rank(std::string_view role) {
  return role == "reader" ? 1 : role == "writer" ? 2 : 3;
}

// Gives each test four fresh keys and a keys file that lists three of them. The fourth is made as
// an admin but left out of the file, so when it is refused the reason is its absence and not its
// role.
class RecipientdKeys : public ::testing::Test {
 protected:
  RecipientdKeys()
      : reader_(new_key("console", "reader")),
        writer_(new_key("sync-job", "writer")),
        admin_(new_key("ops", "admin")),
        unknown_(new_key("stranger", "admin")) {
    // The comment line and the empty line are there on purpose: the admin's key, which follows
    // both, works only if the server reads past them. keys_ is already built here although it is
    // declared last, since all members are initialized before the constructor's body.
    keys_.write("# recipientd keys\n" + reader_.line + "\n" + writer_.line + "\n\n" + admin_.line +
                "\n");
  }

  // Every key and digest the test has made, in the forms they might leak in.
  [[nodiscard]] std::vector<std::string> secrets() const {
    std::vector<std::string> all;
    for (const MadeKey* key : {&reader_, &writer_, &admin_, &unknown_}) {
      // Hex digits may be printed in either case, so a search for the lower-case digest alone
      // would miss an upper-case one. Only a to f change: 'c' - 'a' + 'A' is 'C'.
      std::string upper = key->digest;
      std::ranges::transform(upper, upper.begin(), [](char c) {
        return static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
      });
      // The first 16 characters are listed as well, to catch a key or digest that was cut short
      // before it was printed.
      all.insert(all.end(),
                 {key->key, key->digest, upper, key->key.substr(0, 16), key->digest.substr(0, 16)});
    }
    return all;
  }

  [[nodiscard]] const MadeKey& reader() const { return reader_; }
  [[nodiscard]] const MadeKey& writer() const { return writer_; }
  [[nodiscard]] const MadeKey& admin() const { return admin_; }
  [[nodiscard]] const MadeKey& unknown() const { return unknown_; }
  [[nodiscard]] const TempFile& keys() const { return keys_; }

 private:
  MadeKey reader_;
  MadeKey writer_;
  MadeKey admin_;
  MadeKey unknown_;
  TempFile keys_{"recipientd-keys"};
};

// Compares the program's own list of routes with route_cases(), which keeps the access tests
// complete as routes are added.
TEST_F(RecipientdKeys, CoversEveryRoute) {
  const Finished routes = run_program({"--routes"});
  ASSERT_EQ(routes.status, 0);
  std::set<std::string> served;
  std::istringstream lines(routes.out);
  // The second search starts just after the first space. In a line that begins "GET /healthz " the
  // spaces are at 3 and 12, so the first 12 characters, "GET /healthz", are kept.
  for (std::string line; std::getline(lines, line);) {
    // "METHOD PATTERN ACCESS STATUSES": the first two words.
    served.insert(line.substr(0, line.find(' ', line.find(' ') + 1)));
  }
  std::set<std::string> tested;
  for (const RouteCase& test : route_cases()) {
    tested.insert(test.route);
  }
  // Equality works both ways: a route without a row fails, and so does a row whose route is gone
  // or spelled differently.
  EXPECT_EQ(served, tested) << "every route needs its row in route_cases()";
}

// Sends every row of route_cases() as every kind of caller and works out the expected refusal from
// the caller's role and the row's. The whole table runs twice, on a server without --metrics-auth
// and on one with it, because that option changes who may read /metrics.
TEST_F(RecipientdKeys, EveryRouteWithEveryCaller) {
  for (const bool metrics_auth : {false, true}) {
    std::vector<std::string> arguments{"--keys", keys().path()};
    if (metrics_auth) {
      arguments.emplace_back("--metrics-auth");
    }
    ServerProcess server(arguments);
    ASSERT_NE(server.port(), 0);
    struct Caller {
      std::string_view name;
      Headers headers;
      std::optional<std::string> role;  // absent: refused as unknown (401)
    };
    // The refused callers each break one thing. The digest stands in the keys file, so it would
    // pass if the server compared the sent text without hashing it, and the Basic caller sends a
    // valid key under the wrong scheme. The last caller is admitted because HTTP scheme names
    // ignore case.
    const std::vector<Caller> callers{
        {.name = "no key", .headers = {}, .role = std::nullopt},
        {.name = "unknown key", .headers = bearer(unknown().key), .role = std::nullopt},
        {.name = "the digest as key", .headers = bearer(reader().digest), .role = std::nullopt},
        {.name = "Basic scheme",
         .headers = {{"Authorization", "Basic " + reader().key}},
         .role = std::nullopt},
        {.name = "empty Bearer", .headers = {{"Authorization", "Bearer "}}, .role = std::nullopt},
        {.name = "reader", .headers = bearer(reader().key), .role = "reader"},
        {.name = "writer", .headers = bearer(writer().key), .role = "writer"},
        {.name = "admin", .headers = bearer(admin().key), .role = "admin"},
        {.name = "admin, lower-case scheme",
         .headers = {{"Authorization", "bearer " + admin().key}},
         .role = "admin"},
    };
    // The row is copied, not referenced, because its needs may be changed just below.
    for (RouteCase test : route_cases()) {
      // The option turns /metrics from an open route into an admin's, so in this pass the reader
      // and the writer get 403 and the callers without a valid key 401.
      if (metrics_auth && test.route == "GET /metrics") {
        test.needs = "admin";
      }
      for (const Caller& caller : callers) {
        const std::string method = test.route.substr(0, test.route.find(' '));
        const Reply reply = request(server.port(), method, test.target, test.body, caller.headers);
        const std::string what = test.route + " by " + std::string(caller.name) +
                                 (metrics_auth ? " with --metrics-auth" : "");
        // An open route ignores credentials altogether, so even a wrong key must not lead to a
        // refusal.
        if (!test.needs) {
          EXPECT_THAT(reply.status, ::testing::AllOf(::testing::Ne(401U), ::testing::Ne(403U)))
              << what;
        } else if (!caller.role) {
          EXPECT_EQ(reply.status, 401U) << what;
          EXPECT_EQ(reply.error_kind(), "Unauthorized") << what;
          // The header is looked for before at() is called, which would throw if it were missing.
          // The empty text used instead simply fails the match and lets the other cases run.
          EXPECT_THAT(reply.headers.contains("www-authenticate")
                          ? reply.headers.at("www-authenticate")
                          : "",
                      StartsWith("Bearer"))
              << what;
        } else if (rank(*caller.role) < rank(*test.needs)) {
          // The key is known but its role is too low, hence 403 and not 401. A reader who posts a
          // merge has rank 1 against 2 and is told "needs writer".
          EXPECT_EQ(reply.status, 403U) << what;
          EXPECT_EQ(reply.error_kind(), "Forbidden") << what;
          EXPECT_THAT(reply.error_message(), HasSubstr("needs " + *test.needs)) << what;
        } else {
          // Past the access check the route may answer as it likes, for instance 404 for an item
          // that was never put, so only the two refusals are ruled out.
          EXPECT_THAT(reply.status, ::testing::AllOf(::testing::Ne(401U), ::testing::Ne(403U)))
              << what << ": " << reply.body;
        }
        for (const std::string& secret : secrets()) {
          EXPECT_THAT(reply.body, Not(HasSubstr(secret))) << what;
        }
      }
    }
    // The routes did their work for the callers that may call them.
    const Reply snapshot =
        request(server.port(), "GET", "/v1/recipients/octocat", {}, bearer(reader().key));
    // This also shows that the table's DELETE, sent by the admins without If-Match, did not erase
    // the record.
    EXPECT_EQ(snapshot.status, 200U) << snapshot.body;
  }
}

// The history names the key that made each version; a writer may revert
// but not erase, an admin may erase.
TEST_F(RecipientdKeys, HistoryRecordsTheKeysName) {
  // Three changes build the history: the writer's merge is version 1, the admin's merge version 2
  // and the writer's revert version 3. Each must succeed, since the If-Match values further down
  // count on these numbers.
  ServerProcess server({"--keys", keys().path()});
  const Headers as_writer = bearer(writer().key);
  Headers as_admin = bearer(admin().key);
  ASSERT_EQ(
      request(server.port(), "POST", "/v1/merges", merge_body("octocat", "a"), as_writer).status,
      200U);
  ASSERT_EQ(
      request(server.port(), "POST", "/v1/merges", merge_body("octocat", "b"), as_admin).status,
      200U);
  Headers writer_at_2 = as_writer;
  // The inner quotes belong to the value: an entity tag is sent as "2" with its quotes. It names
  // the version the admin has just made.
  writer_at_2.emplace_back("If-Match", "\"2\"");
  ASSERT_EQ(request(server.port(), "POST", "/v1/recipients/octocat/revert", R"({"to_version": 1})",
                    writer_at_2)
                .status,
            200U);
  const Reply list =
      request(server.port(), "GET", "/v1/recipients/octocat/versions", {}, bearer(reader().key));
  ASSERT_EQ(list.status, 200U) << list.body;
  // The parsed document is kept in a variable because the loop walks an array inside it, which
  // would be gone if the document were a temporary.
  const boost::json::value listed = list.json();
  std::vector<std::string> actors;
  for (const boost::json::value& entry : listed.at("versions").as_array()) {
    actors.emplace_back(entry.at("actor").as_string());
  }
  // The actors are the names from the keys file, not the roles. The list reads the same from
  // either end, so this check does not depend on the order of the versions.
  EXPECT_EQ(actors, (std::vector<std::string>{"sync-job", "ops", "sync-job"}));
  const Reply provenance =
      request(server.port(), "GET", "/v1/recipients/octocat/provenance", {}, bearer(reader().key));
  const boost::json::value explained = provenance.json();
  // The revert undid the admin's version 2, so both fields are put down to the writer and not to
  // "ops".
  EXPECT_EQ(explained.at("fields").at("discord_username").at("actor").as_string(), "sync-job");
  EXPECT_EQ(explained.at("fields").at("github_id").at("actor").as_string(), "sync-job");

  Headers writer_at_3 = as_writer;
  // Version 3 is the current one, so the 403 can only come from the writer's role and not from a
  // stale version.
  writer_at_3.emplace_back("If-Match", "\"3\"");
  EXPECT_EQ(request(server.port(), "DELETE", "/v1/recipients/octocat", {}, writer_at_3).status,
            403U);
  // The header is added only now because the admin's merge above was sent without it. The request
  // repeats the writer's with another key, and its 204 also shows that the refused attempt left
  // version 3 in place.
  as_admin.emplace_back("If-Match", "\"3\"");
  EXPECT_EQ(request(server.port(), "DELETE", "/v1/recipients/octocat", {}, as_admin).status, 204U);
  for (const std::string& secret : secrets()) {
    EXPECT_THAT(list.body, Not(HasSubstr(secret)));
  }
}

TEST_F(RecipientdKeys, AKeyIsCheckedBeforeThePathOrTheBody) {
  ServerProcess server({"--keys", keys().path()});
  // A bad path parameter or body gets 401 without a key, 403 with a key
  // that may not write: nothing about the request is looked at before that.
  EXPECT_EQ(request(server.port(), "GET", "/v1/recipients/%00").status, 401U);
  EXPECT_EQ(request(server.port(), "POST", "/v1/merges", "{not json").status, 401U);
  EXPECT_EQ(request(server.port(), "POST", "/v1/merges", "{not json", bearer(reader().key)).status,
            403U);
  EXPECT_EQ(request(server.port(), "POST", "/v1/merges", "{not json", bearer(writer().key)).status,
            400U);
  // Nor is the body's length: a 2 MiB Content-Length, never sent, is 401
  // without a key, 403 with a reader's and 413 only with a writer's.
  const std::vector<std::pair<std::string, unsigned>> oversized = {
      {"", 401U},
      {"Authorization: Bearer " + reader().key + "\r\n", 403U},
      {"Authorization: Bearer " + writer().key + "\r\n", 413U},
  };
  for (const auto& [authorization, status] : oversized) {
    // The request is written by hand so that it can announce 2097152 bytes (2 * 1024 * 1024) and
    // send none. The answer must therefore come from the headers alone; a server that waited for
    // the body first would have nothing to read.
    const Reply reply = exchange_raw(
        server.port(), "POST /v1/merges HTTP/1.1\r\nHost: x\r\n" + authorization +
                           "Content-Type: application/json\r\nContent-Length: 2097152\r\n\r\n");
    // The message says only whether the header was empty, so that a failing test does not print a
    // key.
    EXPECT_EQ(reply.status, status) << authorization.empty();
    for (const std::string& secret : secrets()) {
      EXPECT_THAT(reply.body, Not(HasSubstr(secret)));
    }
  }
  // A path no route takes is 404 and a method no route takes 405, to anyone.
  EXPECT_EQ(request(server.port(), "GET", "/v1/nothing").status, 404U);
  // Both requests carry no key, yet neither gets 401: without a matching route there is no role to
  // ask for.
  EXPECT_EQ(request(server.port(), "DELETE", "/v1/merges").status, 405U);
}

TEST_F(RecipientdKeys, TwoAuthorizationHeadersAreRefusedAsTwoHostsAre) {
  ServerProcess server({"--keys", keys().path()});
  // Whichever key a reader of the header took, the caller would be unclear.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"Bearer " + writer().key, "junk"},
      {"Bearer " + writer().key, "Bearer " + reader().key},
      {"Bearer " + reader().key, "Bearer " + writer().key},
      {"Bearer " + writer().key, "Bearer " + writer().key},
  };
  // The pairs cover junk after a good key, a weaker key second, a stronger key second and the same
  // key twice. The last one shows that the number of headers is what counts, not whether they
  // disagree.
  for (const auto& [first, second] : pairs) {
    const Reply reply = exchange_raw(server.port(),
                                     "GET /v1/whoami HTTP/1.1\r\nHost: x\r\n"
                                     "Authorization: " +
                                         first + "\r\nAuthorization: " + second + "\r\n\r\n");
    // It is 400 rather than 401, although each pair holds at least one valid key: the request is
    // refused as malformed.
    EXPECT_EQ(reply.status, 400U);
    EXPECT_EQ(reply.json().at("error").at("kind").as_string(), "BadRequest");
    EXPECT_THAT(reply.error_message(), HasSubstr("Authorization"));
    for (const std::string& secret : secrets()) {
      EXPECT_THAT(reply.body, Not(HasSubstr(secret)));
    }
  }
  // One key is still served.
  EXPECT_EQ(request(server.port(), "GET", "/v1/whoami", {}, bearer(writer().key)).status, 200U);
}

// A line whose digest agrees with a key's in its first half only, or in all
// but its last digit, admits no one; the key's own line does.
TEST_F(RecipientdKeys, ADigestMustMatchWhole) {
  const std::string& digest = writer().digest;
  // A SHA-256 digest is 32 bytes, so 64 hex digits. The loop below writes to positions 32 to 63
  // and needs that length.
  ASSERT_EQ(digest.size(), 64U);
  // Gives a digit that surely differs and is still hex: '0' becomes '1' and everything else '0'.
  // The changed line thus stays well formed and differs only in its value.
  const auto other = [](char digit) { return digit == '0' ? '1' : '0'; };
  std::string second_half = digest;
  for (std::size_t index = 32; index < 64; ++index) {
    second_half[index] = other(digest[index]);
  }
  std::string last_digit = digest;
  last_digit.back() = other(digest.back());
  for (const std::string& near : {second_half, last_digit}) {
    const TempFile file("recipientd-near-keys");
    file.write("near writer " + near + "\n");
    ServerProcess server({"--keys", file.path()});
    // The server must have started, which means it accepted the file. The 401 below then comes
    // from comparing digests and not from a line that could not be read.
    ASSERT_NE(server.port(), 0);
    EXPECT_EQ(request(server.port(), "GET", "/v1/whoami", {}, bearer(writer().key)).status, 401U)
        << near;
  }
  // The counterpart of the loop: the same kind of file with the unchanged line admits the key, so
  // the altered digits alone explain the refusals.
  const TempFile file("recipientd-near-keys");
  file.write(writer().line + "\n");
  ServerProcess server({"--keys", file.path()});
  EXPECT_EQ(request(server.port(), "GET", "/v1/whoami", {}, bearer(writer().key)).status, 200U);
}

TEST_F(RecipientdKeys, SighupReadsTheFileAgainAndKeepsTheOldKeysOnABadOne) {
  ServerProcess server({"--keys", keys().path()});
  ASSERT_NE(server.port(), 0);
  // Conflict notes suit this check because the route answers 200 with an empty list for a
  // recipient that was never merged. A 200 therefore means that the key was admitted, and no data
  // has to be set up.
  const auto status = [&](const MadeKey& key) {
    return request(server.port(), "GET", "/v1/recipients/octocat/conflict-notes", {},
                   bearer(key.key))
        .status;
  };
  ASSERT_EQ(status(reader()), 200U);
  ASSERT_EQ(status(unknown()), 401U);

  // A file that does not parse: the key pasted in place of its digest.
  keys().write(reader().line + "\nstranger admin " + unknown().key + "x\n");
  server.signal(SIGHUP);
  // A signal is handled at some later moment, so the test goes by the log line before it looks at
  // which keys are in force.
  ASSERT_TRUE(log_shows(server, "keys not reloaded")) << server.error_output();
  EXPECT_THAT(server.error_output(), HasSubstr("line 2"));
  EXPECT_EQ(status(reader()), 200U);
  // The writer is not in the rejected file, whose first line is valid. That its key still works
  // shows that a bad file is dropped as a whole and not loaded up to its error.
  EXPECT_EQ(status(writer()), 200U);
  EXPECT_EQ(status(unknown()), 401U);

  // A file that cannot be read at all.
  std::filesystem::remove(keys().path());
  server.signal(SIGHUP);
  // The first bad file has already put the same words in the log, hence the extra 2: one message
  // more is expected.
  ASSERT_TRUE(log_shows(server, "keys not reloaded", 2)) << server.error_output();
  EXPECT_EQ(status(writer()), 200U);

  // A good one: its keys in force, the others no longer.
  keys().write(unknown().line + "\n");
  server.signal(SIGHUP);
  // "keys reloaded" does not occur within "keys not reloaded", so the two earlier messages cannot
  // satisfy this check.
  ASSERT_TRUE(log_shows(server, "keys reloaded")) << server.error_output();
  EXPECT_EQ(status(unknown()), 200U);
  // The new file replaces the set and does not add to it: keys that are no longer listed stop
  // working at once, without a restart.
  EXPECT_EQ(status(reader()), 401U);
  EXPECT_EQ(status(admin()), 401U);
  EXPECT_EQ(
      request(server.port(), "POST", "/v1/merges", merge_body("octocat"), bearer(unknown().key))
          .status,
      200U);

  // Still serving after all of it.
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

// Sends keys wherever a request has room for them, then searches the complete log and the metrics
// for any trace.
TEST_F(RecipientdKeys, NoKeyOrDigestInTheLog) {
  ServerProcess server({"--keys", keys().path(), "--metrics-auth"});
  ASSERT_NE(server.port(), 0);
  // Keys in every place a request can carry them, accepted and refused.
  for (const MadeKey* key : {&reader(), &writer(), &admin(), &unknown()}) {
    // The replies are dropped, as only what they leave in the log matters. Besides the usual
    // header, the key goes into a query, into an Authorization header without a scheme, and into a
    // JSON body that lacks its closing brace, since an error message might quote its input.
    for (const RouteCase& test : route_cases()) {
      const std::string method = test.route.substr(0, test.route.find(' '));
      (void)request(server.port(), method, test.target, test.body, bearer(key->key));
    }
    (void)request(server.port(), "GET", "/v1/recipients/octocat?key=" + key->key, {},
                  bearer(key->key));
    (void)request(server.port(), "GET", "/v1/nothing", {}, {{"Authorization", key->key}});
    (void)request(server.port(), "POST", "/v1/merges", R"({"key": ")" + key->key + "\"",
                  bearer(writer().key));
  }
  keys().write(reader().line + "\n" + admin().key + "\n");  // a key pasted by mistake
  server.signal(SIGHUP);
  ASSERT_TRUE(log_shows(server, "keys not reloaded"));
  // The file on disk is broken by now, but the failed reload left the old keys in force, so the
  // admin may still read the metrics.
  const Reply metrics = request(server.port(), "GET", "/metrics", {}, bearer(admin().key));
  ASSERT_EQ(metrics.status, 200U);
  // The program is stopped before its log is read, so that lines written late are searched too.
  ASSERT_EQ(server.stop(SIGTERM), 0);

  const std::string log = server.error_output();
  // The requests were logged, with their actors, and nothing of their keys.
  ASSERT_THAT(log, HasSubstr(R"("route":"/v1/merges","status":200)"));
  // These checks show that the log does record who called, by name. Without them an empty log
  // would pass the search below.
  EXPECT_THAT(log, HasSubstr(R"("actor":"sync-job")"));
  EXPECT_THAT(log, HasSubstr(R"("actor":"console")"));
  for (const std::string& secret : secrets()) {
    EXPECT_THAT(log, Not(HasSubstr(secret)));
    EXPECT_THAT(metrics.body, Not(HasSubstr(secret)));
  }
  // Even the scheme must not appear, which would be a sign that the header had been logged as it
  // came.
  EXPECT_THAT(log, Not(HasSubstr("Bearer")));
}

TEST(RecipientdKeysStart, RefusesWhatItCannotServeSafely) {
  const MadeKey key = new_key("ops", "admin");
  const TempFile good("recipientd-keys-good");
  good.write(key.line + "\n");
  const TempFile bad("recipientd-keys-bad");
  bad.write("# keys\n" + key.line + "\n" + key.key + "\n");  // the key pasted by mistake
  struct Case {
    std::vector<std::string> arguments;
    std::string_view message;
  };
  // The cases fall into four groups: an address beyond loopback without keys, a keys file that is
  // malformed or missing, options that need or exclude each other, and bad arguments to --new-key.
  // The malformed file is tried on both kinds of address, since loopback does not excuse it.
  const std::vector<Case> cases{
      {.arguments = {"--listen", "0.0.0.0:0"}, .message = "without keys"},
      {.arguments = {"--listen", "[::]:0"}, .message = "without keys"},
      {.arguments = {"--listen", "10.255.255.1:0"}, .message = "without keys"},
      {.arguments = {"--listen", "127.0.0.1:0", "--keys", bad.path()}, .message = "line 3"},
      {.arguments = {"--listen", "0.0.0.0:0", "--keys", bad.path()}, .message = "line 3"},
      {.arguments = {"--listen", "127.0.0.1:0", "--keys", "/nonexistent/keys"},
       .message = "cannot read"},
      {.arguments = {"--listen", "127.0.0.1:0", "--metrics-auth"}, .message = "needs --keys"},
      {.arguments = {"--keys", good.path(), "--allow-anonymous"}, .message = "exclude"},
      {.arguments = {"--new-key", "ops", "root"}, .message = "reader, writer or admin"},
      {.arguments = {"--new-key", "#ops", "reader"}, .message = "name"},
      {.arguments = {"--new-key", "ops"}, .message = "NAME ROLE"},
  };
  for (const Case& test : cases) {
    const Finished run = run_program(test.arguments);
    EXPECT_EQ(run.status, 2) << test.arguments.back() << ": " << run.err;
    EXPECT_THAT(run.err, HasSubstr(test.message)) << test.arguments.back();
    // The message may give the number of the bad line but not its text, because that text can be a
    // real key.
    EXPECT_THAT(run.err, Not(HasSubstr(key.key)));
    EXPECT_THAT(run.out, Not(HasSubstr("listening")));
  }
}

TEST(RecipientdKeysStart, SaysWhetherItServesAnonymously) {
  const MadeKey key = new_key("ops", "admin");
  const TempFile keys("recipientd-keys");
  keys.write(key.line + "\n");
  // The second text has "1 keys" because the number goes in front of a fixed word; the check
  // expects exactly that.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{}, "(anonymous without --keys, loopback only)"},
      {{"--keys", keys.path()}, "(keys required, 1 keys)"},
  };
  for (const auto& [arguments, note] : cases) {
    ServerProcess server(arguments);
    EXPECT_THAT(server.start_line(), HasSubstr(note));
    // Nobody has merged octocat here, so a 404 means that the anonymous caller got as far as the
    // lookup. With keys in use the same request stops earlier, at 401.
    EXPECT_EQ(request(server.port(), "GET", "/v1/recipients/octocat").status,
              arguments.empty() ? 404U : 401U);
  }
}

TEST(RecipientdNewKey, PrintsAKeyOnceAndItsLine) {
  const Finished made = run_program({"--new-key", "sync-job", "writer"});
  ASSERT_EQ(made.status, 0) << made.err;
  std::istringstream out(made.out);
  std::string key;
  std::string line;
  std::string rest;
  std::getline(out, key);
  std::getline(out, line);
  // A third line must not exist, so this read has to fail.
  EXPECT_FALSE(std::getline(out, rest)) << "only the key and its line on standard output";
  EXPECT_EQ(key.size(), 64U);
  EXPECT_TRUE(std::ranges::all_of(
      key, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
  EXPECT_THAT(line, StartsWith("sync-job writer "));
  // The prefix has 16 characters, which with the 64 of the digest makes 80: nothing may follow the
  // digest.
  EXPECT_EQ(line.size(), std::string("sync-job writer ").size() + 64);
  // The line is meant for the keys file, so it may hold the digest but not the key it was made
  // from.
  EXPECT_THAT(line, Not(HasSubstr(key)));
  EXPECT_THAT(made.err, Not(HasSubstr(key)));
  // A second run with the same name and role must give another key, so the key cannot be derived
  // from those two.
  EXPECT_NE(new_key("sync-job", "writer").key, key);
}

}  // namespace
}  // namespace recipientd::testing
