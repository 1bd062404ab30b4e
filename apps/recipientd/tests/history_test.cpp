// A recipient's history against the running program: the versions a table
// of merges, overrides and reverts leaves, their provenance, paging, the
// revert's preconditions, erasure, and the bound of --history-limit.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/bodies.hpp"
#include "support/http_client.hpp"
#include "support/scheme_server.hpp"

namespace recipientd::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::MatchesRegex;

using Headers = std::vector<std::pair<std::string, std::string>>;

// The quotes belong to the value: version 2 is sent as "2" with its quotation marks, and
// RevertPreconditions below expects 400 for the bare digit.
Headers if_match(std::int64_t version) {
  return {{"If-Match", "\"" + std::to_string(version) + "\""}};
}

// The number goes in unquoted, so 1 gives {"to_version": 1}; the same number as a JSON string is
// one of the bodies refused with 400 further down.
std::string revert_body(std::int64_t to_version) {
  return R"({"to_version": )" + std::to_string(to_version) + "}";
}

// The version numbers of every listed version, paging by `page_size`.
std::vector<std::int64_t> listed_versions(const SchemeServer& server, const std::string& login,
                                          int page_size) {
  std::vector<std::int64_t> numbers;
  std::optional<std::string> token;
  // The cap turns a token that leads round in circles into a failed test instead of a hang.
  // Callers must keep their histories under 100 pages; five versions at page size 2 take three.
  for (int page = 0; page < 100; ++page) {
    std::string target =
        "/v1/recipients/" + login + "/versions?page_size=" + std::to_string(page_size);
    // The first request leaves the parameter out altogether, because an empty page_token is
    // answered 400.
    if (token) {
      target += "&page_token=" + *token;
    }
    const Reply reply = server.request("GET", target);
    // An ASSERT_ macro returns without a value and would not compile in a function that returns a
    // vector, so a bad status is recorded here and the function runs on.
    EXPECT_EQ(reply.status, 200U) << reply.body;
    // Held in a local because `body` is a reference into it and is used until the end of the
    // round.
    const boost::json::value parsed = reply.json();
    const boost::json::object& body = parsed.as_object();
    for (const boost::json::value& entry : body.at("versions").as_array()) {
      numbers.push_back(entry.at("version").as_int64());
    }
    // The end is told by the missing member, not by a short or empty page, so a last page that
    // happens to be full needs no extra request.
    if (!body.contains("next_page_token")) {
      return numbers;
    }
    // Copied into a string of its own, since `parsed` and the text in it are gone before the next
    // round builds its target.
    token = std::string(body.at("next_page_token").as_string());
  }
  ADD_FAILURE() << "the listing never ended";
  return numbers;
}

// Over plain HTTP and over TLS alike.
class RecipientdHistory : public ::testing::TestWithParam<Scheme> {
 protected:
  [[nodiscard]] Reply request(std::string_view method, std::string_view target,
                              std::string_view body = {}, const Headers& headers = {}) const {
    return server_.request(method, target, body, headers);
  }
  [[nodiscard]] const SchemeServer& server() const { return server_; }

 private:
  // GoogleTest builds a new fixture object for each test and parameter, so each run has its own
  // SchemeServer and the version numbers expected below can start at 1.
  SchemeServer server_{GetParam()};
};

// Each TEST_P of this fixture runs twice, once per scheme; scheme_name supplies the suffix that
// tells the two apart in the test's name.
INSTANTIATE_TEST_SUITE_P(Schemes, RecipientdHistory, ::testing::Values(Scheme::Http, Scheme::Https),
                         scheme_name);

// Each step of the table is one version, with its kind and the fields it
// changed; the last is a revert to version 1.
TEST_P(RecipientdHistory, ATableOfWritesIsKeptVersionByVersion) {
  struct Step {
    const char* method = "";
    std::string target;
    std::string body;
    std::int64_t quoted = 0;  // 0: no If-Match
    const char* kind = "";
    // The names expected in changed_fields, in any order. The first step's list is not compared,
    // as version 1 has no earlier version to differ from.
    std::vector<std::string> changed;
  };
  // Order matters: each `quoted` is the version the step before it left. The override at version 2
  // changes only manual_overrides; the username follows at the next merge, version 3, which holds
  // "hand" although GitHub's input says "b". Clearing the override at version 4 again leaves the
  // username alone, and the revert at version 5 takes it from "hand" back to "a".
  const std::vector<Step> steps = {
      {.method = "POST",
       .target = "/v1/merges",
       .body = merge_body("octocat", "a"),
       .quoted = 0,
       .kind = "merge",
       .changed = {}},
      {.method = "PUT",
       .target = "/v1/recipients/octocat/manual-overrides",
       .body = R"({"discord_username": "hand"})",
       .quoted = 1,
       .kind = "override",
       .changed = {"manual_overrides"}},
      {.method = "POST",
       .target = "/v1/merges",
       .body = merge_body("octocat", "b"),
       .quoted = 0,
       .kind = "merge",
       .changed = {"discord_username", "discrepancy"}},
      {.method = "PUT",
       .target = "/v1/recipients/octocat/manual-overrides",
       .body = R"({"discord_username": null})",
       .quoted = 3,
       .kind = "override",
       .changed = {"manual_overrides"}},
      {.method = "POST",
       .target = "/v1/recipients/octocat/revert",
       .body = revert_body(1),
       .quoted = 4,
       .kind = "revert",
       .changed = {"discord_username", "discrepancy"}},
  };
  for (const Step& step : steps) {
    const Reply reply = request(step.method, step.target, step.body,
                                step.quoted == 0 ? Headers{} : if_match(step.quoted));
    // Stops at the first refused write, since one missing version would shift all later numbers
    // and make the checks below misleading.
    ASSERT_EQ(reply.status, 200U) << step.target << ": " << reply.body;
  }

  const Reply list = request("GET", "/v1/recipients/octocat/versions");
  ASSERT_EQ(list.status, 200U) << list.body;
  const boost::json::value listed = list.json();
  const boost::json::array& versions = listed.at("versions").as_array();
  // An assertion rather than an expectation, because the loop below indexes `versions` by the
  // number of steps.
  ASSERT_EQ(versions.size(), steps.size());
  EXPECT_FALSE(listed.as_object().contains("next_page_token"));
  for (std::size_t index = 0; index < steps.size(); ++index) {
    // The listing is newest first and the table oldest first, so the index is mirrored: step 0 is
    // read from position 4 and must be version 1.
    const boost::json::object& entry = versions.at(steps.size() - 1 - index).as_object();
    SCOPED_TRACE(index + 1);
    EXPECT_EQ(entry.at("version").as_int64(), static_cast<std::int64_t>(index + 1));
    EXPECT_EQ(entry.at("kind").as_string(), steps[index].kind);
    EXPECT_EQ(entry.at("actor").as_string(), "");
    // The pattern has to match the whole string, so exactly six fractional digits and a closing Z
    // are required.
    EXPECT_THAT(std::string(entry.at("saved_at").as_string()),
                MatchesRegex(R"(20[0-9][0-9]-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:)"
                             R"([0-6][0-9]\.[0-9]{6}Z)"));
    if (index > 0) {
      std::vector<std::string> changed;
      for (const boost::json::value& field : entry.at("changed_fields").as_array()) {
        changed.emplace_back(field.as_string());
      }
      EXPECT_THAT(changed, ::testing::UnorderedElementsAreArray(steps[index].changed));
    }
  }

  // The revert brought version 1's record back; the provenance says so.
  const Reply snapshot = request("GET", "/v1/recipients/octocat");
  // The tag is the current version in quotes. Five writes give 5: a revert adds a version and does
  // not wind the number back to 1.
  EXPECT_EQ(snapshot.headers.at("etag"), "\"5\"");
  EXPECT_EQ(snapshot.json().at("discord_username").as_string(), "a");
  const Reply provenance = request("GET", "/v1/recipients/octocat/provenance");
  ASSERT_EQ(provenance.status, 200U) << provenance.body;
  const boost::json::value explained = provenance.json();
  const boost::json::object& fields = explained.at("fields").as_object();
  EXPECT_EQ(provenance.json().at("version").as_int64(), 5);
  EXPECT_EQ(fields.at("discord_username").at("source").as_string(), "github");
  // The field counts as changed by the revert, though its value equals version 1's, because
  // version 4 still held "hand". github_id below kept one value throughout and stays at 1.
  EXPECT_EQ(fields.at("discord_username").at("changed_at_version").as_int64(), 5);
  EXPECT_EQ(fields.at("github_id").at("changed_at_version").as_int64(), 1);
  EXPECT_EQ(fields.at("shopify_order_id").at("source").as_string(), "shopify_shipment");
  // An exact count, so a field added to or dropped from the provenance must be reflected here.
  EXPECT_EQ(fields.size(), 15U);

  const Reply one = request("GET", "/v1/recipients/octocat/versions/3");
  ASSERT_EQ(one.status, 200U) << one.body;
  const boost::json::value whole = one.json();
  const boost::json::object& version = whole.as_object();
  for (const char* member : {"version", "saved_at", "actor", "kind", "record", "conflict_notes",
                             "provenance", "inputs"}) {
    EXPECT_TRUE(version.contains(member)) << member;
  }
  // Version 3 is the merge made while the override was in force, so record and input differ: the
  // record keeps "hand" while the stored GitHub input shows "b".
  EXPECT_EQ(version.at("record").at("discord_username").as_string(), "hand");
  EXPECT_EQ(version.at("inputs").at("github").at("discord_username").as_string(), "b");
  EXPECT_EQ(version.at("conflict_notes").as_array().size(), 2U);
  // Version 2 came from an override, not a merge, so its inputs member is null.
  EXPECT_TRUE(request("GET", "/v1/recipients/octocat/versions/2").json().at("inputs").is_null());
}

// Paging walks every version once, newest first; bad sizes, tokens and
// version numbers get 400, absent versions and recipients 404.
TEST_P(RecipientdHistory, PagingAndItsRefusals) {
  for (int merge = 0; merge < 5; ++merge) {
    ASSERT_EQ(request("POST", "/v1/merges", merge_body("octocat", std::to_string(merge))).status,
              200U);
  }
  // Size 2 splits the five versions into 5 4, 3 2 and 1, so a repeated or skipped version at a
  // page border would show. Size 1000 is the largest accepted, as 1001 is refused below.
  EXPECT_THAT(listed_versions(server(), "octocat", 2), ElementsAreArray({5, 4, 3, 2, 1}));
  EXPECT_THAT(listed_versions(server(), "octocat", 1000), ElementsAreArray({5, 4, 3, 2, 1}));
  // Empty values are refused like malformed ones and do not fall back to a default.
  for (const char* query : {"?page_size=0", "?page_size=1001", "?page_size=x",
                            "?page_size=", "?page_token=bogus", "?page_token=", "?page_token=p0"}) {
    const Reply reply = request("GET", std::string("/v1/recipients/octocat/versions") + query);
    EXPECT_EQ(reply.status, 400U) << query << ": " << reply.body;
    EXPECT_EQ(reply.error_kind(), "BadRequest") << query;
  }
  struct Case {
    const char* target;
    unsigned status;
  };
  // The line between the two statuses is whether the text is a whole integer: 0, 6 and -1 are, and
  // name no stored version, so they get 404; "one" and "1x" are not, and get 400.
  for (const Case& test : {Case{.target = "/v1/recipients/octocat/versions/0", .status = 404},
                           Case{.target = "/v1/recipients/octocat/versions/6", .status = 404},
                           Case{.target = "/v1/recipients/octocat/versions/-1", .status = 404},
                           Case{.target = "/v1/recipients/octocat/versions/one", .status = 400},
                           Case{.target = "/v1/recipients/octocat/versions/1x", .status = 400},
                           Case{.target = "/v1/recipients/nobody/versions/1", .status = 404},
                           Case{.target = "/v1/recipients/nobody/versions", .status = 404},
                           Case{.target = "/v1/recipients/nobody/provenance", .status = 404}}) {
    EXPECT_EQ(request("GET", test.target).status, test.status) << test.target;
  }
}

// A revert without If-Match gets 428, a stale one 412 with the current
// version; neither, nor a revert to a version never stored, changes anything.
TEST_P(RecipientdHistory, RevertPreconditions) {
  ASSERT_EQ(request("POST", "/v1/merges", merge_body("octocat", "a")).status, 200U);
  ASSERT_EQ(request("POST", "/v1/merges", merge_body("octocat", "b")).status, 200U);
  const std::string target = "/v1/recipients/octocat/revert";
  EXPECT_EQ(request("POST", target, revert_body(1)).status, 428U);
  // Version 2 is current, so quoting 1 is stale. The refusal names the current version both in the
  // ETag and in the error body.
  const Reply stale = request("POST", target, revert_body(1), if_match(1));
  EXPECT_EQ(stale.status, 412U);
  EXPECT_EQ(stale.headers.at("etag"), "\"2\"");
  EXPECT_EQ(stale.json().at("error").at("current_version").as_int64(), 2);
  // The tag is current here, so the 404 can only come from version 9 being absent.
  EXPECT_EQ(request("POST", target, revert_body(9), if_match(2)).status, 404U);
  // In turn: the member missing, a string for the number, an unknown member beside a good one, and
  // a body that is no object.
  for (const char* body : {"{}", R"({"to_version": "1"})", R"({"to_version": 1, "x": 2})", "[]"}) {
    EXPECT_EQ(request("POST", target, body, if_match(2)).status, 400U) << body;
  }
  EXPECT_EQ(request("POST", target, revert_body(1), {{"If-Match", "2"}}).status, 400U);
  // Still two versions, so none of the refused reverts above was stored.
  EXPECT_THAT(listed_versions(server(), "octocat", 10), ElementsAreArray({2, 1}));
  EXPECT_EQ(request("POST", "/v1/recipients/nobody/revert", revert_body(1), if_match(1)).status,
            404U);

  // Tag 2 is still good because nothing was written in between. The revert to 1 becomes version 3,
  // with version 1's username.
  const Reply reverted = request("POST", target, revert_body(1), if_match(2));
  ASSERT_EQ(reverted.status, 200U) << reverted.body;
  EXPECT_EQ(reverted.headers.at("etag"), "\"3\"");
  EXPECT_EQ(reverted.json().at("version").as_int64(), 3);
  EXPECT_EQ(reverted.json().at("snapshot").at("discord_username").as_string(), "a");
}

// An erasure needs If-Match (428; 412 when stale, removing nothing);
// afterwards every route of the login answers 404 but its conflict notes
// (200 `[]`, as for a login never stored), and a merge starts at 1.
TEST_P(RecipientdHistory, ErasureLeavesNothingBehind) {
  ASSERT_EQ(request("POST", "/v1/merges", merge_body("octocat", "a")).status, 200U);
  ASSERT_EQ(request("POST", "/v1/merges", merge_body("octocat", "b")).status, 200U);
  ASSERT_EQ(request("PUT", "/v1/links/l1",
                    R"({"link_id": "l1", "recipient_key": "octocat", "preferred_value": "v"})")
                .status,
            200U);
  ASSERT_EQ(request("PUT", "/v1/items/i1",
                    R"({"item_id": "i1", "link_id": "l1", "label": "t", "active": true})")
                .status,
            200U);
  EXPECT_EQ(request("DELETE", "/v1/recipients/octocat").status, 428U);
  const Reply stale = request("DELETE", "/v1/recipients/octocat", {}, if_match(1));
  EXPECT_EQ(stale.status, 412U);
  EXPECT_EQ(request("GET", "/v1/recipients/octocat").status, 200U);

  const Reply erased = request("DELETE", "/v1/recipients/octocat", {}, if_match(2));
  EXPECT_EQ(erased.status, 204U) << erased.body;
  EXPECT_EQ(erased.body, "");
  for (const char* target :
       {"/v1/recipients/octocat", "/v1/recipients/octocat/provenance",
        "/v1/recipients/octocat/versions", "/v1/recipients/octocat/versions/1"}) {
    EXPECT_EQ(request("GET", target).status, 404U) << target;
  }
  const Reply notes = request("GET", "/v1/recipients/octocat/conflict-notes");
  EXPECT_EQ(notes.status, 200U);
  EXPECT_EQ(notes.body, "[]");
  EXPECT_EQ(request("DELETE", "/v1/links/l1").status, 404U);
  EXPECT_EQ(request("DELETE", "/v1/items/i1").status, 404U);
  EXPECT_EQ(request("DELETE", "/v1/recipients/octocat", {}, if_match(2)).status, 404U);
  EXPECT_EQ(request("PUT", "/v1/recipients/octocat/manual-overrides",
                    R"({"discord_username": "x"})", if_match(2))
                .status,
            404U);

  const Reply again = request("POST", "/v1/merges", merge_body("octocat", "c"));
  ASSERT_EQ(again.status, 200U);
  EXPECT_EQ(again.json().at("version").as_int64(), 1);
  EXPECT_EQ(again.json().at("snapshot").at("link_count").as_int64(), 0);
  EXPECT_THAT(listed_versions(server(), "octocat", 10), ElementsAreArray({1}));
}

// --history-limit keeps the newest versions; the older ones answer 404.
TEST(RecipientdHistoryLimit, KeepsTheNewestVersions) {
  // This test starts its own server because the fixture's takes no extra arguments; it runs over
  // plain HTTP only.
  const SchemeServer server(Scheme::Http, {"--history-limit", "2"});
  for (int merge = 0; merge < 4; ++merge) {
    ASSERT_EQ(
        server.request("POST", "/v1/merges", merge_body("octocat", std::to_string(merge))).status,
        200U);
  }
  // Four merges under a limit of 2 leave 4 and 3. Dropping the old versions does not renumber
  // those kept.
  EXPECT_THAT(listed_versions(server, "octocat", 10), ElementsAreArray({4, 3}));
  EXPECT_EQ(server.request("GET", "/v1/recipients/octocat/versions/2").status, 404U);
  // Tag 4 is current, so the precondition holds and the 404 is due to version 2 having been
  // dropped: a revert reaches only versions still kept.
  EXPECT_EQ(
      server.request("POST", "/v1/recipients/octocat/revert", revert_body(2), if_match(4)).status,
      404U);
}

}  // namespace
}  // namespace recipientd::testing
