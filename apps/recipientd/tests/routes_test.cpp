// Every route's main path and its errors, against a running server.
#include <chrono>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/bodies.hpp"
#include "support/http_client.hpp"
#include "support/scheme_server.hpp"
#include "support/server_process.hpp"

namespace recipientd::testing {
namespace {

using ::testing::HasSubstr;

// The routes over plain HTTP and over TLS: the same bodies, a server and a
// client that differ only in the scheme.
class RecipientdRoutes : public ::testing::TestWithParam<Scheme> {
 protected:
  // Covers the free request helpers inside the fixture, so a test body names only method and
  // target while the member server adds the scheme and port. An omitted body or header list is
  // passed on empty, which is how the tests send a request with no If-Match.
  [[nodiscard]] Reply request(
      std::string_view method, std::string_view target, std::string_view body = {},
      const std::vector<std::pair<std::string, std::string>>& headers = {}) const {
    return server_.request(method, target, body, headers);
  }
  // Reads what the running process has written to its error stream so far. A later call can return
  // more, which the logging test relies on when it polls.
  [[nodiscard]] std::string server_log() const { return server_.process().error_output(); }

 private:
  // googletest builds a new fixture for every test and sets the parameter before construction, so
  // GetParam() is valid in this initializer. Each test therefore starts with a process of its own
  // and no records: the first merge of a login gives version 1, and the metrics count from zero.
  SchemeServer server_{GetParam()};
};

// Runs each TEST_P below twice, once per scheme, with scheme_name giving the suffix of the test's
// name. Expectations in those tests must hold for both schemes.
INSTANTIATE_TEST_SUITE_P(Schemes, RecipientdRoutes, ::testing::Values(Scheme::Http, Scheme::Https),
                         scheme_name);

// What a raw connection shows: plain HTTP only.
class RecipientdConnections : public ::testing::Test {
 protected:
  [[nodiscard]] std::uint16_t port() const { return server_.port(); }

 private:
  // Started without arguments and new for every test, like the server of the other fixture.
  ServerProcess server_;
};

// Two merges into one login: the first has nothing to differ from and gives no note. The second
// brings "upstream" over the stored "octo", so the version goes from 1 to 2, one note keeps the
// replaced value, and the snapshot carries the discrepancy warning.
TEST_P(RecipientdRoutes, MergeAnswersVersionNotesAndSnapshot) {
  const Reply first = request("POST", "/v1/merges", merge_body("octocat"));
  ASSERT_EQ(first.status, 200U) << first.body;
  EXPECT_EQ(first.json().at("version"), 1);
  EXPECT_TRUE(first.json().at("conflict_notes").as_array().empty());
  EXPECT_EQ(first.json().at("snapshot").at("display_name"), "octo");
  EXPECT_EQ(first.json().at("snapshot").at("shopify_customer_id"), "shop-1");
  EXPECT_EQ(first.headers.at("etag"), "\"1\"");

  const Reply second = request("POST", "/v1/merges", merge_body("octocat", "upstream"));
  ASSERT_EQ(second.status, 200U) << second.body;
  EXPECT_EQ(second.json().at("version"), 2);
  ASSERT_EQ(second.json().at("conflict_notes").as_array().size(), 1U);
  EXPECT_EQ(second.json().at("conflict_notes").at(0).at("stored_value"), "octo");
  EXPECT_EQ(second.json().at("snapshot").at("discrepancy_warning"), true);
}

// A client that lost the answer to a merge repeats it quoting the version
// it merged over: applied at most once.
TEST_P(RecipientdRoutes, MergeWithIfMatchAppliesOnlyOverThatVersion) {
  // Takes the version with its quotes included, so that a test can also send a malformed one:
  // over("2") yields the bare header value 2.
  const auto over = [](std::string_view version) {
    return std::vector<std::pair<std::string, std::string>>{{"If-Match", std::string(version)}};
  };
  // Version "0" stands for a login that has no record yet, so this merge may only create one.
  const Reply first = request("POST", "/v1/merges", merge_body("octocat"), over("\"0\""));
  ASSERT_EQ(first.status, 200U) << first.body;
  EXPECT_EQ(first.headers.at("etag"), "\"1\"");

  const Reply once = request("POST", "/v1/merges", merge_body("octocat", "next"), over("\"1\""));
  ASSERT_EQ(once.status, 200U) << once.body;
  EXPECT_EQ(once.json().at("version"), 2);
  // The same request once more: the record is now at version 2, so the quoted 1 no longer matches.
  // The 412 gives the current version in both body and ETag, from which a client can work out
  // where the record stands.
  const Reply repeated =
      request("POST", "/v1/merges", merge_body("octocat", "next"), over("\"1\""));
  EXPECT_EQ(repeated.status, 412U) << repeated.body;
  EXPECT_EQ(repeated.json().at("error").at("current_version"), 2);
  EXPECT_EQ(repeated.headers.at("etag"), "\"2\"");
  // Reads the record back to show that the refused repeat did not raise the version to 3.
  EXPECT_EQ(request("GET", "/v1/recipients/octocat").headers.at("etag"), "\"2\"");

  // An entity tag without quotes is a malformed request (400), told apart from a well-formed tag
  // that does not match (412).
  EXPECT_EQ(request("POST", "/v1/merges", merge_body("octocat"), over("2")).status, 400U);
  // No record exists for this login, so version 3 cannot match. The 404 that follows proves the
  // refused merge did not create one.
  EXPECT_EQ(request("POST", "/v1/merges", merge_body("hubot"), over("\"3\"")).status, 412U);
  EXPECT_EQ(request("GET", "/v1/recipients/hubot").status, 404U);
}

TEST_P(RecipientdRoutes, SnapshotCarriesTheVersionAsETag) {
  ASSERT_EQ(request("POST", "/v1/merges", merge_body("octocat")).status, 200U);
  const Reply snapshot = request("GET", "/v1/recipients/octocat");
  ASSERT_EQ(snapshot.status, 200U);
  EXPECT_EQ(snapshot.headers.at("etag"), "\"1\"");
  EXPECT_EQ(snapshot.headers.at("content-type"), "application/json");
  EXPECT_EQ(snapshot.json().at("github_login"), "octocat");
  // The member must be present and null: at() throws when it is missing, so leaving empty fields
  // out of the snapshot would fail here.
  EXPECT_EQ(snapshot.json().at("reserved_text_1"), nullptr);
}

// With one store every read is as fresh as the writes: min_version is
// checked, and the snapshot is the stored one whatever it asks for.
TEST_P(RecipientdRoutes, SnapshotTakesAMinimumVersionAndRefusesAMalformedOne) {
  ASSERT_EQ(request("POST", "/v1/merges", merge_body("octocat")).status, 200U);
  // A minimum of 7 is above the stored version 1 and still gets the snapshot at version 1, not an
  // error. Parameters with other names are ignored, with or without a value.
  for (const char* query : {"?min_version=1", "?min_version=7", "?other=1&min_version=1", "?x"}) {
    const Reply snapshot = request("GET", std::string("/v1/recipients/octocat") + query);
    EXPECT_EQ(snapshot.status, 200U) << query << ": " << snapshot.body;
    EXPECT_EQ(snapshot.headers.at("etag"), "\"1\"") << query;
  }
  // The smallest accepted value is 1, and the whole text must be a number: "1x" is refused, not
  // read as 1. A missing value counts as malformed, with or without the equals sign. The last
  // value has twenty digits and exceeds even an unsigned 64-bit integer, so it must be refused and
  // not wrapped or clamped.
  for (const char* query :
       {"?min_version=0", "?min_version=-1", "?min_version=x", "?min_version=", "?min_version",
        "?min_version=1x", "?min_version=99999999999999999999"}) {
    const Reply refused = request("GET", std::string("/v1/recipients/octocat") + query);
    EXPECT_EQ(refused.status, 400U) << query;
    EXPECT_EQ(refused.error_kind(), "BadRequest") << query;
  }
}

TEST_P(RecipientdRoutes, SnapshotOfAnUnknownRecipientIsNotFound) {
  const Reply missing = request("GET", "/v1/recipients/nobody");
  EXPECT_EQ(missing.status, 404U);
  EXPECT_EQ(missing.error_kind(), "NotFound");
  EXPECT_EQ(missing.error_message(), "recipient nobody not found");
}

TEST_P(RecipientdRoutes, ConflictNotesAreTheLatestMergesNotes) {
  // A login without a record has an empty list of notes here, whereas its snapshot answers 404.
  EXPECT_EQ(request("GET", "/v1/recipients/octocat/conflict-notes").body, "[]");
  ASSERT_EQ(request("POST", "/v1/merges", merge_body("octocat")).status, 200U);
  ASSERT_EQ(request("POST", "/v1/merges", merge_body("octocat", "upstream")).status, 200U);
  const Reply notes = request("GET", "/v1/recipients/octocat/conflict-notes");
  ASSERT_EQ(notes.status, 200U);
  ASSERT_EQ(notes.json().as_array().size(), 1U);
  EXPECT_EQ(notes.json().at(0).at("message"), "field discord_username differs between providers");
}

// Walks one record through the override's preconditions and effects. The versions build on each
// other: 1 from the merge, 2 from the override, 3 from the next merge. Adding or removing a
// successful write in between means changing the If-Match values after it.
TEST_P(RecipientdRoutes, ManualOverrideNeedsTheCurrentVersion) {
  const std::string body = R"({"discord_username": "override"})";
  // An unknown recipient is reported as 404 even though the quoted version cannot match either. A
  // merge with a wrong version for an unknown login gets 412 instead.
  EXPECT_EQ(request("PUT", "/v1/recipients/octocat/manual-overrides", body, {{"If-Match", "\"1\""}})
                .status,
            404U);
  ASSERT_EQ(request("POST", "/v1/merges", merge_body("octocat")).status, 200U);

  // The header is compulsory on this route: leaving it out gives 428, while a merge without it is
  // simply applied.
  const Reply unconditional = request("PUT", "/v1/recipients/octocat/manual-overrides", body);
  EXPECT_EQ(unconditional.status, 428U);
  EXPECT_EQ(unconditional.error_kind(), "PreconditionRequired");

  const Reply stale =
      request("PUT", "/v1/recipients/octocat/manual-overrides", body, {{"If-Match", "\"7\""}});
  EXPECT_EQ(stale.status, 412U);
  EXPECT_EQ(stale.error_kind(), "Conflict");
  EXPECT_EQ(stale.json().at("error").at("current_version"), 1);
  EXPECT_EQ(stale.headers.at("etag"), "\"1\"");

  const Reply unquoted =
      request("PUT", "/v1/recipients/octocat/manual-overrides", body, {{"If-Match", "1"}});
  EXPECT_EQ(unquoted.status, 400U);

  // Quoting version 1 still works after the three refusals above, which shows that none of them
  // changed the record.
  const Reply set =
      request("PUT", "/v1/recipients/octocat/manual-overrides", body, {{"If-Match", "\"1\""}});
  ASSERT_EQ(set.status, 200U) << set.body;
  EXPECT_EQ(set.body, R"({"version":2})");
  // The next merge keeps the override over the provider's name.
  const Reply merged = request("POST", "/v1/merges", merge_body("octocat", "upstream"));
  EXPECT_EQ(merged.json().at("snapshot").at("display_name"), "override");

  // A null value removes the override. The quoted version is 3 because the merge just before
  // raised it from 2. The provider's name comes back with the merge that follows.
  const Reply cleared = request("PUT", "/v1/recipients/octocat/manual-overrides",
                                R"({"discord_username": null})", {{"If-Match", "\"3\""}});
  EXPECT_EQ(cleared.status, 200U);
  EXPECT_EQ(request("POST", "/v1/merges", merge_body("octocat", "upstream"))
                .json()
                .at("snapshot")
                .at("display_name"),
            "upstream");
}

// Follows a link and its item through creation, snapshot and deletion. The item names its link and
// the link names the recipient, so they are created in that order and deleted in reverse.
TEST_P(RecipientdRoutes, LinksAndItemsReachTheSnapshot) {
  ASSERT_EQ(request("POST", "/v1/merges", merge_body("octocat")).status, 200U);
  const Reply link = request(
      "PUT", "/v1/links/l1",
      R"({"link_id": "l1", "recipient_key": "octocat", "preferred_value": "p", "stamp": 5})");
  ASSERT_EQ(link.status, 200U) << link.body;
  EXPECT_EQ(link.json().at("stamp"), 5);
  const Reply item =
      request("PUT", "/v1/items/i1",
              R"({"item_id": "i1", "link_id": "l1", "label": "first", "active": true})");
  ASSERT_EQ(item.status, 200U) << item.body;

  // No merge runs between these writes and the read, so the snapshot has to pick up links and
  // items by itself.
  const Reply snapshot = request("GET", "/v1/recipients/octocat");
  EXPECT_EQ(snapshot.json().at("primary_link_id"), "l1");
  EXPECT_EQ(snapshot.json().at("item_labels").at(0), "first");
  EXPECT_EQ(snapshot.json().at("link_count"), 1);

  // A deletion answers 204 once; repeating it finds nothing and answers 404.
  EXPECT_EQ(request("DELETE", "/v1/items/i1").status, 204U);
  EXPECT_EQ(request("DELETE", "/v1/items/i1").status, 404U);
  EXPECT_EQ(request("DELETE", "/v1/links/l1").status, 204U);
  const Reply gone = request("DELETE", "/v1/links/l1");
  EXPECT_EQ(gone.status, 404U);
  EXPECT_EQ(gone.error_message(), "link l1 not found");
  // The recipient outlives its links: the snapshot is still served, with the count back at 0.
  EXPECT_EQ(request("GET", "/v1/recipients/octocat").json().at("link_count"), 0);
}

TEST_P(RecipientdRoutes, TheIdInThePathMustBeTheBodys) {
  // Path and body contradict each other here, l1 against l2. The item request below leaves its
  // item_id out altogether, and that is refused as well, not filled in from the path. Both
  // messages must name the offending member.
  const Reply link =
      request("PUT", "/v1/links/l1", R"({"link_id": "l2", "recipient_key": "octocat"})");
  EXPECT_EQ(link.status, 400U);
  EXPECT_THAT(link.error_message(), HasSubstr("link_id"));
  const Reply item = request("PUT", "/v1/items/i1", R"({"link_id": "l1"})");
  EXPECT_EQ(item.status, 400U);
  EXPECT_THAT(item.error_message(), HasSubstr("item_id"));
}

// The counts are exact because the process is new: one health check and one merge come before the
// metrics are read. Another request to either route ahead of that read would change the expected
// numbers.
TEST_P(RecipientdRoutes, HealthReadinessAndMetrics) {
  EXPECT_EQ(request("GET", "/healthz").body, R"({"status":"ok"})");
  EXPECT_EQ(request("GET", "/readyz").body, R"({"status":"ready"})");
  ASSERT_EQ(request("POST", "/v1/merges", merge_body("octocat")).status, 200U);
  const Reply metrics = request("GET", "/metrics");
  ASSERT_EQ(metrics.status, 200U);
  EXPECT_THAT(metrics.headers.at("content-type"), HasSubstr("text/plain"));
  EXPECT_THAT(
      metrics.body,
      HasSubstr("recipientd_requests_total{route=\"healthz\",method=\"GET\",status=\"200\"} 1"));
  EXPECT_THAT(
      metrics.body,
      HasSubstr("recipientd_requests_total{route=\"merge\",method=\"POST\",status=\"200\"} 1"));
  // Histogram buckets are cumulative, so the +Inf bucket counts every observation of the route:
  // one merge gives 1, however long it took.
  EXPECT_THAT(
      metrics.body,
      HasSubstr("recipientd_request_duration_seconds_bucket{route=\"merge\",le=\"+Inf\"} 1"));
  EXPECT_THAT(metrics.body, HasSubstr("recipientd_merges_total 1"));
  // A single client merges here, so no concurrent write can force a retry. The counter must still
  // be printed at zero.
  EXPECT_THAT(metrics.body, HasSubstr("recipientd_merge_conflicts_retried_total 0"));
}

// A path that matches no route gives 404, while a known path with an unsupported method gives 405
// and lists the supported ones. Links have no GET, so their list has no HEAD either.
TEST_P(RecipientdRoutes, UnknownRoutesAndWrongMethods) {
  const Reply none = request("GET", "/v2/anything");
  EXPECT_EQ(none.status, 404U);
  EXPECT_EQ(none.error_kind(), "NoRoute");
  const Reply wrong = request("POST", "/v1/recipients/octocat");
  EXPECT_EQ(wrong.status, 405U);
  EXPECT_EQ(wrong.error_kind(), "MethodNotAllowed");
  EXPECT_EQ(wrong.headers.at("allow"), "GET, HEAD, DELETE");
  // The message names the same methods as the header.
  EXPECT_THAT(wrong.error_message(), HasSubstr("allowed: GET, HEAD, DELETE"));
  EXPECT_EQ(request("GET", "/v1/links/l1").headers.at("allow"), "PUT, DELETE");
}

TEST_F(RecipientdConnections, KeepAliveServesSeveralRequestsOnOneConnection) {
  // One Connection object spans the whole loop. Each answer is read before the next request goes
  // out, so a server that closed the connection after an answer would fail a later round.
  Connection connection(port());
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(connection.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(connection.receive().status, 200U);
  }
}

TEST_F(RecipientdConnections, ExpectContinueGetsContinueBeforeTheBody) {
  const std::string body = merge_body("octocat");
  Connection connection(port());
  // Sends the headers alone and holds the body back. Content-Length has to be the body's exact
  // size, since it tells the server where the request ends once the body arrives.
  ASSERT_TRUE(
      connection.send("POST /v1/merges HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                      "Content-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n"));
  // The interim 100 must be read before the final answer, as both arrive on the same connection.
  EXPECT_EQ(connection.receive().status, 100U);
  ASSERT_TRUE(connection.send(body));
  EXPECT_EQ(connection.receive().status, 200U);
}

// Sends four requests, then checks the log as a whole. The login appears in a body and in a path,
// and the token in a query, so finding either in the log would show that request content leaked
// into it.
TEST_P(RecipientdRoutes, EveryLogLineIsJsonAndEveryRequestIsLoggedWithoutItsBody) {
  ASSERT_EQ(request("POST", "/v1/merges", merge_body("secret-login")).status, 200U);
  // A well-formed request id from the client is kept: it comes back in the answer and is looked
  // for again in the log line.
  const Reply named = request("GET", "/v1/recipients/secret-login?token=hidden", {},
                              {{"X-Request-Id", "trace-42.a_b:c"}});
  ASSERT_EQ(named.status, 200U);
  EXPECT_EQ(named.header("x-request-id"), "trace-42.a_b:c");
  // Spaces and the exclamation mark make this id unacceptable. The request still gets its answer,
  // but under an id the server makes, and the next request must get a different one.
  const Reply malformed = request("GET", "/healthz", {}, {{"X-Request-Id", "not well formed!"}});
  const std::string made = malformed.header("x-request-id");
  EXPECT_FALSE(made.empty());
  EXPECT_NE(made, "not well formed!");
  EXPECT_NE(request("GET", "/healthz").header("x-request-id"), made);
  // A line is written once its answer has gone out: wait for the last one.
  std::string log = server_log();
  // Polls for the line holding the generated id, at most 200 times with 10 ms between, so for
  // about two seconds. After that the checks run on whatever the log holds.
  for (int wait = 0; wait < 200 && log.find(made) == std::string::npos; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    log = server_log();
  }
  // The start-up notice of a server that keeps its records in memory. It belongs to the log, so it
  // must pass the JSON checks below too.
  EXPECT_THAT(log, HasSubstr("records live only as long as this process"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("secret-login")));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("hidden")));
  std::vector<boost::json::object> requests;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    boost::system::error_code error;
    // The overload with an error code does not throw on bad JSON, so a broken line fails the
    // assertion with its text shown.
    const boost::json::value parsed = boost::json::parse(line, error);
    ASSERT_FALSE(error) << "not JSON: " << line;
    ASSERT_TRUE(parsed.is_object()) << line;
    const boost::json::object& object = parsed.as_object();
    for (const char* member : {"time", "level", "message"}) {
      EXPECT_TRUE(object.contains(member)) << member << " missing: " << line;
    }
    // Time is in UTC with exactly six digits after the point, and MatchesRegex requires the whole
    // string to match.
    EXPECT_THAT(std::string(object.at("time").as_string()),
                ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"
                                        "\\.[0-9]{6}Z"));
    // Keeps only the lines written per request; start-up and other messages are checked for form
    // and then dropped.
    if (object.at("message") == "request") {
      requests.push_back(object);
    }
  }
  // One line for each request sent above: the merge, the named snapshot read and two health
  // checks. The indices below rely on that order.
  ASSERT_EQ(requests.size(), 4U) << log;
  EXPECT_EQ(requests[0].at("method"), "POST");
  EXPECT_EQ(requests[0].at("route"), "/v1/merges");
  EXPECT_EQ(requests[0].at("status"), 200);
  EXPECT_GT(requests[0].at("bytes").as_int64(), 0);
  // The route is logged as its pattern, not as the path requested, which is how the login stays
  // out of the log.
  EXPECT_EQ(requests[1].at("route"), "/v1/recipients/{login}");
  EXPECT_EQ(requests[1].at("request_id"), "trace-42.a_b:c");
  // The generated id is the same in the answer's header and in the log, so an answer can be traced
  // to its line.
  EXPECT_EQ(std::string(requests[2].at("request_id").as_string()), made);
  for (const auto& line : requests) {
    EXPECT_THAT(std::string(line.at("client").as_string()), HasSubstr("127.0.0.1:"));
    // The duration must be written as a floating-point number; a plain integer such as 0 would
    // parse as another kind and fail.
    EXPECT_TRUE(line.at("duration_s").is_double());
    EXPECT_FALSE(line.contains("actor"));  // anonymous
  }
}

}  // namespace
}  // namespace recipientd::testing
