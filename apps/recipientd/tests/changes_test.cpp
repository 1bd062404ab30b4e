// The change feed against the running program: paging, the entry of every
// kind of write, erasure withdrawing a login's entries, the refusals (400,
// 410), the limits, and reads that wait: woken early by a write, ended empty
// by their wait or by the drain, and parked without holding the threads
// that other requests need. Built twice: over the in-memory store, and
// (CHANGES_ON_POSTGRES) over a PostgreSQL server of each test's own.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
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
#include "support/server_process.hpp"
#ifdef CHANGES_ON_POSTGRES
#include "support/test_database.hpp"
#endif

namespace recipientd::testing {
namespace {

using ::testing::MatchesRegex;
using Clock = std::chrono::steady_clock;
using Headers = std::vector<std::pair<std::string, std::string>>;

Headers if_match(std::int64_t version) {
  return {{"If-Match", "\"" + std::to_string(version) + "\""}};
}

// A test's recipientd, over the store this binary tests.
class Changes : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef CHANGES_ON_POSTGRES
    database_ = std::make_unique<TestDatabase>(
        std::filesystem::path(POSTGRES_TEST_DIR) /
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_TRUE(database_->started()) << "cannot start PostgreSQL with " << PG_TEST_SERVER_SCRIPT;
#endif
  }

  // The arguments that select the store.
  [[nodiscard]] std::vector<std::string> store_arguments() const {
#ifdef CHANGES_ON_POSTGRES
    return {"--store", database_->conninfo()};
#else
    return {};
#endif
  }

  // A server over the store, with `arguments` on top.
  [[nodiscard]] std::unique_ptr<ServerProcess> start(std::vector<std::string> arguments = {}) {
    std::vector<std::string> all = store_arguments();
    all.insert(all.end(), arguments.begin(), arguments.end());
    return std::make_unique<ServerProcess>(std::move(all));
  }

 private:
#ifdef CHANGES_ON_POSTGRES
  std::unique_ptr<TestDatabase> database_;
#endif
};

Reply changes(std::uint16_t port, const std::string& query) {
  return request(port, "GET", "/v1/changes" + query);
}

std::int64_t merge(std::uint16_t port, const std::string& login, const std::string& discord) {
  const Reply reply = request(port, "POST", "/v1/merges", merge_body(login, discord));
  EXPECT_EQ(reply.status, 200U) << reply.body;
  return reply.status == 200 ? reply.json().at("version").to_number<std::int64_t>() : 0;
}

// Every entry after `after` (absent: from the oldest), page by page of
// `limit`, checking each page: full unless it is the last, `next` the last
// position.
std::vector<boost::json::object> read_all(std::uint16_t port, std::optional<std::string> after,
                                          int limit = 1000) {
  std::vector<boost::json::object> all;
  for (int page = 0; page < 10'000; ++page) {
    std::string query = "?limit=" + std::to_string(limit);
    if (after) {
      query += "&after=" + *after;
    }
    const Reply reply = changes(port, query);
    EXPECT_EQ(reply.status, 200U) << reply.body;
    if (reply.status != 200) {
      return all;
    }
    const boost::json::value body = reply.json();
    const boost::json::array& entries = body.at("entries").as_array();
    const std::string next(body.at("next").as_string());
    for (const boost::json::value& entry : entries) {
      all.push_back(entry.as_object());
    }
    if (entries.empty()) {
      if (after) {
        EXPECT_EQ(next, *after) << "an empty page names the position it read after";
      }
      return all;
    }
    EXPECT_EQ(next, entries.back().at("position").as_string()) << "next is the last position";
    after = next;
  }
  ADD_FAILURE() << "the feed never ended";
  return all;
}

// A member's text ("" when it is not a string).
std::string text(const boost::json::value& value) {
  return value.is_string() ? std::string(value.get_string()) : std::string();
}

// The number of a position, "<feed>-<number>".
std::uint64_t number_of(const std::string& position) {
  return std::stoull(position.substr(position.find('-') + 1));
}

// The number of an entry's position.
std::uint64_t position_of(const boost::json::object& entry) {
  return number_of(std::string(entry.at("position").as_string()));
}

// The newest position now: where a reader waiting for the next write starts.
std::string head_position(std::uint16_t port) {
  const std::vector<boost::json::object> all = read_all(port, std::nullopt);
  return all.empty() ? text(changes(port, "").json().at("next"))
                     : std::string(all.back().at("position").as_string());
}

// The feed a position names, with the dash after it: "<feed>-".
std::string feed_of(const std::string& position) {
  return position.substr(0, position.find('-') + 1);
}

// The logins of `entries`, in order.
std::vector<std::string> logins_of(const std::vector<boost::json::object>& entries) {
  std::vector<std::string> logins;
  for (const boost::json::object& entry : entries) {
    logins.push_back(text(entry.at("login")));
  }
  return logins;
}

TEST_F(Changes, PagesReadEveryEntryOnceInOrderAndEndShortOnlyAtTheNewest) {
  const auto server = start({"--threads", "2"});
  const std::uint16_t port = server->port();
  for (int index = 0; index < 23; ++index) {
    merge(port, "user-" + std::to_string(index % 5), "name-" + std::to_string(index));
  }
  const std::vector<boost::json::object> whole = read_all(port, std::nullopt);
  ASSERT_EQ(whole.size(), 23U);
  for (std::size_t index = 1; index < whole.size(); ++index) {
    EXPECT_LT(position_of(whole[index - 1]), position_of(whole[index])) << "entry " << index;
  }
  // Per login, versions 1, 2, ... in feed order.
  std::map<std::string, std::int64_t> last;
  for (const auto& entry : whole) {
    const std::string login(entry.at("login").as_string());
    EXPECT_EQ(entry.at("version").as_int64(), ++last[login]) << login;
  }
  // Pages of 4 read the same entries; every page but the last is full.
  for (const int limit : {1, 4, 22, 23, 100}) {
    const std::vector<boost::json::object> paged = read_all(port, std::nullopt, limit);
    EXPECT_EQ(paged, whole) << "limit " << limit;
  }
  const Reply first = changes(port, "?limit=4");
  EXPECT_EQ(first.json().at("entries").as_array().size(), 4U);
  // From the middle: what follows the position, nothing before it.
  const std::string middle(whole[9].at("position").as_string());
  const std::vector<boost::json::object> rest = read_all(port, middle, 5);
  ASSERT_EQ(rest.size(), 13U);
  EXPECT_EQ(rest.front(), whole[10]);
  // Read from the newest: an empty page that names it.
  const Reply at_end =
      changes(port, "?after=" + std::string(whole.back().at("position").as_string()));
  ASSERT_EQ(at_end.status, 200U) << at_end.body;
  EXPECT_TRUE(at_end.json().at("entries").as_array().empty());
  EXPECT_EQ(at_end.json().at("next"), whole.back().at("position"));
}

TEST_F(Changes, EveryKindOfWriteAppearsWithItsMembers) {
  const auto server = start({"--threads", "2"});
  const std::uint16_t port = server->port();
  merge(port, "octocat", "octo");
  ASSERT_EQ(request(port, "PUT", "/v1/recipients/octocat/manual-overrides",
                    R"({"discord_username": "manual"})", if_match(1))
                .status,
            200U);
  ASSERT_EQ(
      request(port, "POST", "/v1/recipients/octocat/revert", R"({"to_version": 1})", if_match(2))
          .status,
      200U);
  ASSERT_EQ(request(port, "PUT", "/v1/links/link-1",
                    R"({"link_id": "link-1", "recipient_key": "octocat"})")
                .status,
            200U);
  ASSERT_EQ(request(port, "PUT", "/v1/items/item-1",
                    R"({"item_id": "item-1", "link_id": "link-1", "label": "t"})")
                .status,
            200U);
  ASSERT_EQ(request(port, "DELETE", "/v1/items/item-1").status, 204U);
  ASSERT_EQ(request(port, "DELETE", "/v1/links/link-1").status, 204U);
  merge(port, "hubot", "bot");

  const std::vector<boost::json::object> all = read_all(port, std::nullopt);
  struct Wanted {
    std::string kind;
    std::optional<std::int64_t> version;
    std::optional<std::string> link_id;
    std::optional<std::string> item_id;
  };
  const std::vector<Wanted> wanted{
      {.kind = "merge", .version = 1, .link_id = {}, .item_id = {}},
      {.kind = "override", .version = 2, .link_id = {}, .item_id = {}},
      {.kind = "revert", .version = 3, .link_id = {}, .item_id = {}},
      {.kind = "link", .version = {}, .link_id = "link-1", .item_id = {}},
      {.kind = "item", .version = {}, .link_id = {}, .item_id = "item-1"},
      {.kind = "item", .version = {}, .link_id = {}, .item_id = "item-1"},
      {.kind = "link", .version = {}, .link_id = "link-1", .item_id = {}},
      {.kind = "merge", .version = 1, .link_id = {}, .item_id = {}},
  };
  ASSERT_EQ(all.size(), wanted.size()) << boost::json::serialize(boost::json::value_from(all));
  for (std::size_t index = 0; index < all.size(); ++index) {
    const boost::json::object& entry = all[index];
    const Wanted& want = wanted[index];
    SCOPED_TRACE("entry " + std::to_string(index) + ": " + boost::json::serialize(entry));
    EXPECT_EQ(text(entry.at("kind")), want.kind);
    EXPECT_EQ(entry.contains("version"), want.version.has_value());
    if (want.version) {
      EXPECT_EQ(entry.at("version"), *want.version);
    }
    EXPECT_EQ(entry.contains("link_id"), want.link_id.has_value());
    if (want.link_id) {
      EXPECT_EQ(text(entry.at("link_id")), *want.link_id);
    }
    EXPECT_EQ(entry.contains("item_id"), want.item_id.has_value());
    if (want.item_id) {
      EXPECT_EQ(text(entry.at("item_id")), *want.item_id);
    }
    // Saves name their login always.
    if (want.version) {
      EXPECT_EQ(entry.at("login"), index == all.size() - 1 ? "hubot" : "octocat");
    }
    EXPECT_EQ(entry.at("actor"), "");
    EXPECT_THAT(std::string(entry.at("saved_at").as_string()),
                MatchesRegex(R"(20[0-9][0-9]-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:)"
                             R"([0-6][0-9]\.[0-9]{6}Z)"));
    EXPECT_EQ(entry.at("position").kind(), boost::json::kind::string);
  }
}

TEST_F(Changes, ErasureWithdrawsTheLoginsEntriesAndLeavesOneEraseEntry) {
  const auto server = start({"--threads", "2"});
  const std::uint16_t port = server->port();
  merge(port, "octocat", "a");
  merge(port, "hubot", "b");
  merge(port, "octocat", "c");
  ASSERT_EQ(request(port, "PUT", "/v1/links/link-1",
                    R"({"link_id": "link-1", "recipient_key": "octocat"})")
                .status,
            200U);
  ASSERT_EQ(request(port, "DELETE", "/v1/recipients/octocat", "", if_match(2)).status, 204U);

  const std::vector<boost::json::object> all = read_all(port, std::nullopt);
  ASSERT_EQ(all.size(), 2U) << boost::json::serialize(boost::json::value_from(all));
  EXPECT_EQ(all[0].at("login"), "hubot");
  EXPECT_EQ(all[0].at("kind"), "merge");
  const boost::json::object& erased = all[1];
  EXPECT_EQ(erased.at("kind"), "erase");
  EXPECT_EQ(erased.at("login"), "octocat");
  EXPECT_FALSE(erased.contains("version"));
  // The login starts again at version 1.
  EXPECT_EQ(merge(port, "octocat", "d"), 1);
  const std::vector<boost::json::object> after =
      read_all(port, std::string(erased.at("position").as_string()));
  ASSERT_EQ(after.size(), 1U);
  EXPECT_EQ(after[0].at("version"), 1);
}

TEST_F(Changes, MalformedOrForeignQueriesAnswer400AndLimitsClamp) {
  const auto server = start({"--threads", "2"});
  const std::uint16_t port = server->port();
  merge(port, "octocat", "a");
  // This store's feed, and one that differs from it in its first digit.
  const std::string feed = feed_of(head_position(port));
  ASSERT_EQ(feed.size(), 17U) << feed;
  std::string other = feed;
  other.front() = other.front() == '0' ? '1' : '0';
  struct Case {
    std::string query;
    std::string names;  // the parameter the message names
  };
  const std::vector<Case> refused{
      {.query = "?after=", .names = "after"},
      {.query = "?after=" + feed, .names = "after"},
      {.query = "?after=" + feed + "01", .names = "after"},
      {.query = "?after=" + feed + "1-2", .names = "after"},
      {.query = "?after=" + feed.substr(1) + "1", .names = "after"},
      {.query = "?after=0" + feed + "1", .names = "after"},
      {.query = "?after=-1" + feed, .names = "after"},
      {.query = "?after=ABCDEF0123456789-1", .names = "after"},
      {.query = "?after=" + feed + "18446744073709551616", .names = "after"},
      {.query = "?after=" + feed + "999999", .names = "never gave out"},
      {.query = "?after=" + other + "1", .names = "another store"},
      {.query = "?after=" + other + "0", .names = "another store"},
      {.query = "?after=1", .names = "bare number"},
      {.query = "?after=abc", .names = "after"},
      {.query = "?after=-1", .names = "after"},
      {.query = "?after=+1", .names = "after"},
      {.query = "?after=01", .names = "after"},
      {.query = "?after=1.0", .names = "after"},
      {.query = "?after=%00", .names = "after"},
      {.query = "?after=%zz", .names = "after"},
      {.query = "?after=18446744073709551616", .names = "after"},
      {.query = "?after=999999", .names = "bare number"},
      {.query = "?limit=0", .names = "limit"},
      {.query = "?limit=", .names = "limit"},
      {.query = "?limit=-5", .names = "limit"},
      {.query = "?limit=ten", .names = "limit"},
      {.query = "?limit=1e3", .names = "limit"},
      {.query = "?wait=", .names = "wait"},
      {.query = "?wait=-1", .names = "wait"},
      {.query = "?wait=soon", .names = "wait"},
      {.query = "?wait=1e3", .names = "wait"},
      {.query = "?wait=.5", .names = "wait"},
      {.query = "?wait=1.", .names = "wait"},
  };
  for (const Case& bad : refused) {
    const Reply reply = changes(port, bad.query);
    EXPECT_EQ(reply.status, 400U) << bad.query << ": " << reply.body;
    EXPECT_EQ(reply.error_kind(), "BadRequest") << bad.query;
    EXPECT_THAT(reply.error_message(), ::testing::HasSubstr(bad.names)) << bad.query;
  }
  // Accepted: a position of 0 (before every entry), bare or of this feed,
  // unknown parameters, and limits and waits beyond their bounds, read as
  // the bounds.
  for (const std::string& query :
       {std::string("?after=0"), "?after=" + feed + "0", std::string("?other=x"),
        std::string("?limit=5000"), std::string("?limit=99999999999999999999999"),
        std::string("?wait=0"), std::string("?after=0&wait=100")}) {
    const Reply reply = changes(port, query);
    EXPECT_EQ(reply.status, 200U) << query << ": " << reply.body;
    EXPECT_EQ(reply.json().at("entries").as_array().size(), 1U) << query;
  }
}

// A consumer keeps its position across a restart of the server. The
// in-memory store starts a new feed, whose numbers repeat those of the old
// one: the position is refused, never read on from (which would skip the
// new feed's first entries), and the consumer reads again from the oldest
// entry. PostgreSQL keeps its feed, and the read goes on where it stopped.
TEST_F(Changes, APositionKeptAcrossARestartIsRefusedByANewFeedAndReadOnByAKeptOne) {
  std::string kept;
  {
    const auto before = start({"--threads", "2"});
    for (const char* login : {"one", "two", "three"}) {
      merge(before->port(), login, "a");
    }
    kept = head_position(before->port());
  }
  const auto server = start({"--threads", "2"});
  const std::uint16_t port = server->port();
  const std::vector<std::string> after_restart{"four", "five", "six", "seven", "eight"};
  for (const std::string& login : after_restart) {
    merge(port, login, "a");
  }
#ifdef CHANGES_ON_POSTGRES
  EXPECT_THAT(logins_of(read_all(port, kept)), ::testing::ElementsAreArray(after_restart));
#else
  for (const std::string& query : {"?after=" + kept, "?wait=0.2&after=" + kept}) {
    const Reply reply = changes(port, query);
    EXPECT_EQ(reply.status, 400U) << query << ": " << reply.body;
    EXPECT_EQ(reply.error_kind(), "BadRequest") << query;
    EXPECT_THAT(reply.error_message(), ::testing::HasSubstr("before it restarted")) << query;
    EXPECT_THAT(reply.error_message(), ::testing::HasSubstr("read again from the oldest entry"))
        << query;
  }
  EXPECT_THAT(logins_of(read_all(port, std::nullopt)), ::testing::ElementsAreArray(after_restart));
#endif
}

// Every position of another store's feed is refused, whatever its number:
// below, at and above the newest entry of this one, and the other store's
// empty start; this store's own positions read on.
TEST_F(Changes, EveryPositionOfAnotherStoreIsRefusedWhateverItsNumber) {
  const auto server = start({"--threads", "2"});
  const std::uint16_t port = server->port();
  // Another store: an in-memory one of a server of its own.
  const ServerProcess other(std::vector<std::string>{"--threads", "2"});
  std::vector<std::string> foreign{head_position(other.port())};
  for (const char* login : {"a", "b", "c", "d", "e"}) {
    merge(other.port(), login, "x");
    foreign.push_back(head_position(other.port()));
  }
  for (const char* login : {"one", "two", "three"}) {
    merge(port, login, "y");
  }
  for (const std::string& position : foreign) {
    const Reply reply = changes(port, "?after=" + position);
    EXPECT_EQ(reply.status, 400U) << position << ": " << reply.body;
    EXPECT_EQ(reply.error_kind(), "BadRequest") << position;
    EXPECT_THAT(reply.error_message(), ::testing::HasSubstr("another store")) << position;
  }
  const std::vector<boost::json::object> own = read_all(port, std::nullopt);
  ASSERT_EQ(own.size(), 3U);
  EXPECT_THAT(logins_of(read_all(port, text(own.front().at("position")))),
              ::testing::ElementsAre("two", "three"));
}

TEST_F(Changes, LimitOver1000ReadsAs1000AndTheDefaultIs100) {
  const auto server = start({"--threads", "2"});
  const std::uint16_t port = server->port();
  for (int index = 0; index < 1005; ++index) {
    ASSERT_EQ(request(port, "PUT", "/v1/links/link-" + std::to_string(index),
                      R"({"link_id": "link-)" + std::to_string(index) +
                          R"(", "recipient_key": "octocat"})")
                  .status,
              200U);
  }
  EXPECT_EQ(changes(port, "").json().at("entries").as_array().size(), 100U);
  EXPECT_EQ(changes(port, "?limit=1001").json().at("entries").as_array().size(), 1000U);
  EXPECT_EQ(changes(port, "?limit=1000000").json().at("entries").as_array().size(), 1000U);
  EXPECT_EQ(read_all(port, std::nullopt).size(), 1005U);
}

TEST_F(Changes, APositionBeyondTheRetentionAnswers410WithWhereToResume) {
  const auto server = start({"--threads", "2", "--feed-retention", "10"});
  const std::uint16_t port = server->port();
  const Reply first_page = [&] {
    merge(port, "octocat", "0");
    return changes(port, "");
  }();
  const std::string first(
      first_page.json().at("entries").as_array().at(0).at("position").as_string());
  for (int index = 1; index < 40; ++index) {
    merge(port, "octocat", std::to_string(index));
  }
  const Reply expired = changes(port, "?after=" + first);
  ASSERT_EQ(expired.status, 410U) << expired.body;
  EXPECT_EQ(expired.error_kind(), "PositionExpired");
  const std::string resume(expired.json().at("error").at("resume_after").as_string());
  // From `resume_after`: the oldest entry kept, as a read without `after`
  // gives, and then every entry to the newest, at least the retention's 10.
  const std::vector<boost::json::object> resumed = read_all(port, resume);
  const std::vector<boost::json::object> oldest = read_all(port, std::nullopt);
  EXPECT_EQ(resumed, oldest);
  EXPECT_GE(resumed.size(), 10U);
  ASSERT_FALSE(resumed.empty());
  EXPECT_EQ(resumed.back().at("version"), 40);
  EXPECT_GT(position_of(resumed.front()), number_of(resume));
}

TEST_F(Changes, AWaitingReadReturnsAsSoonAsAWriteArrivesAndEmptyWhenItsWaitEnds) {
  const auto server = start({"--threads", "2"});
  const std::uint16_t port = server->port();
  merge(port, "octocat", "a");
  const std::string head = head_position(port);

  // A short wait with nothing written: an empty page naming the position.
  const Clock::time_point asked = Clock::now();
  const Reply empty = changes(port, "?wait=0.3&after=" + head);
  const auto waited = Clock::now() - asked;
  ASSERT_EQ(empty.status, 200U) << empty.body;
  EXPECT_TRUE(empty.json().at("entries").as_array().empty());
  EXPECT_EQ(text(empty.json().at("next")), head);
  EXPECT_GE(waited, std::chrono::milliseconds(300)) << "the read did not wait";

  // A long wait, and a write during it: the read answers with the write's
  // entry, long before its wait would end.
  Reply woken;
  std::jthread reader([&] { woken = changes(port, "?wait=30&after=" + head); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const Clock::time_point written = Clock::now();
  merge(port, "octocat", "b");
  reader.join();
  EXPECT_LT(Clock::now() - written, std::chrono::seconds(10)) << "the write did not wake the read";
  ASSERT_EQ(woken.status, 200U) << woken.body;
  const boost::json::value body = woken.json();
  const boost::json::array& entries = body.at("entries").as_array();
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].at("version"), 2);
  // A read that finds entries answers at once, whatever its wait.
  EXPECT_EQ(changes(port, "?wait=30&after=" + head).json().at("entries").as_array().size(), 1U);
}

// More waiting reads than threads and workers: each one parked, so a merge
// is still served at once, and wakes them all.
TEST_F(Changes, WaitingReadsHoldNoThreadThatOtherRequestsNeed) {
  const auto server = start({"--threads", "2", "--workers", "2", "--pool-size", "2"});
  const std::uint16_t port = server->port();
  merge(port, "octocat", "a");
  const std::string head = head_position(port);
  constexpr int kReaders = 40;
  std::vector<Reply> replies(kReaders);
  {
    std::vector<std::jthread> readers;
    readers.reserve(kReaders);
    for (int index = 0; index < kReaders; ++index) {
      readers.emplace_back([&, index] {
        replies[static_cast<std::size_t>(index)] = changes(port, "?wait=30&after=" + head);
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Every one of them waits; the network threads and workers still serve.
    const Reply health = request(port, "GET", "/healthz");
    EXPECT_EQ(health.status, 200U);
    const Reply snapshot = request(port, "GET", "/v1/recipients/octocat");
    EXPECT_EQ(snapshot.status, 200U) << snapshot.body;
    const Clock::time_point sent = Clock::now();
    EXPECT_EQ(merge(port, "octocat", "b"), 2);
    EXPECT_LT(Clock::now() - sent, std::chrono::seconds(5)) << "the merge waited for a worker";
  }
  for (int index = 0; index < kReaders; ++index) {
    const Reply& reply = replies[static_cast<std::size_t>(index)];
    ASSERT_EQ(reply.status, 200U) << "reader " << index << ": " << reply.body;
    const boost::json::value body = reply.json();
    const boost::json::array& entries = body.at("entries").as_array();
    ASSERT_EQ(entries.size(), 1U) << "reader " << index;
    EXPECT_EQ(entries[0].at("version"), 2) << "reader " << index;
  }
}

// The reads of the feed the store has served so far, as /metrics counts
// them (every outcome).
std::uint64_t store_feed_reads(std::uint16_t port) {
  const Reply metrics = request(port, "GET", "/metrics");
  EXPECT_EQ(metrics.status, 200U);
  const std::string_view prefix = "recipientd_store_operations_total{operation=\"read_changes\"";
  std::uint64_t reads = 0;
  std::string_view rest = metrics.body;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (line.starts_with(prefix)) {
      reads += std::stoull(std::string(line.substr(line.rfind(' ') + 1)));
    }
  }
  return reads;
}

// Many readers parked at one position: an advance of the feed's head is read
// from the store once for all of them, and each one gets the new entry.
TEST_F(Changes, ReadersParkedAtOnePositionShareOneReadOfTheStorePerAdvance) {
  const auto server = start({"--threads", "2", "--workers", "2", "--pool-size", "2"});
  const std::uint16_t port = server->port();
  merge(port, "octocat", "a");
  const std::string head = head_position(port);
  constexpr int kReaders = 64;
  std::vector<Reply> replies(kReaders);
  std::uint64_t reads_before = 0;
  {
    std::vector<std::jthread> readers;
    readers.reserve(kReaders);
    for (int index = 0; index < kReaders; ++index) {
      readers.emplace_back([&, index] {
        replies[static_cast<std::size_t>(index)] = changes(port, "?wait=30&after=" + head);
      });
    }
    // Every reader has arrived and parked once the count of reads holds still.
    reads_before = store_feed_reads(port);
    for (int still = 0; still < 3;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const std::uint64_t reads = store_feed_reads(port);
      still = reads == reads_before ? still + 1 : 0;
      reads_before = reads;
    }
    EXPECT_EQ(merge(port, "octocat", "b"), 2);
  }
  for (int index = 0; index < kReaders; ++index) {
    const Reply& reply = replies[static_cast<std::size_t>(index)];
    ASSERT_EQ(reply.status, 200U) << "reader " << index << ": " << reply.body;
    const boost::json::value body = reply.json();
    ASSERT_EQ(body.at("entries").as_array().size(), 1U) << "reader " << index;
    EXPECT_EQ(body.at("entries").as_array()[0].at("version"), 2) << "reader " << index;
  }
  EXPECT_EQ(store_feed_reads(port) - reads_before, 1U)
      << "one read of the store for the " << kReaders << " readers parked at " << head;
}

TEST_F(Changes, TheDrainAnswersWaitingReadsAtOnce) {
  auto server = start({"--threads", "2", "--drain-timeout", "20"});
  const std::uint16_t port = server->port();
  merge(port, "octocat", "a");
  const std::string head = head_position(port);
  constexpr int kReaders = 5;
  std::vector<Reply> replies(kReaders);
  std::optional<int> exit_status;
  Clock::duration took{};
  {
    std::vector<std::jthread> readers;
    readers.reserve(kReaders);
    for (int index = 0; index < kReaders; ++index) {
      readers.emplace_back([&, index] {
        replies[static_cast<std::size_t>(index)] = changes(port, "?wait=30&after=" + head);
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Clock::time_point stopped = Clock::now();
    exit_status = server->stop(SIGTERM);
    took = Clock::now() - stopped;
  }
  EXPECT_EQ(exit_status, 0);
  // Far below both the readers' wait and the drain timeout.
  EXPECT_LT(took, std::chrono::seconds(10));
  for (const Reply& reply : replies) {
    ASSERT_EQ(reply.status, 200U) << reply.body;
    EXPECT_TRUE(reply.json().at("entries").as_array().empty());
    EXPECT_EQ(text(reply.json().at("next")), head);
    EXPECT_EQ(reply.header("connection"), "close");
  }
}

#ifndef CHANGES_ON_POSTGRES
// --feed-retention takes a count or a time in days, hours or minutes;
// anything else is refused before the server starts.
TEST(FeedRetentionOption, CountsAndTimesAreTakenAndAnythingElseRefused) {
  for (const std::string value : {"1", "100000", "7d", "12h", "30m", "36500d"}) {
    const Finished run = run_program({"--feed-retention", value, "--routes"});
    EXPECT_EQ(run.status, 0) << value << ": " << run.err;
  }
  for (const std::string value :
       {"", "0", "0d", "-1", "7x", "d", "1.5d", "7 d", "7D", "36501d", "99999999999999h"}) {
    const Finished run = run_program({"--feed-retention", value, "--routes"});
    EXPECT_EQ(run.status, 2) << value;
    EXPECT_THAT(run.err, ::testing::HasSubstr("--feed-retention")) << value;
  }
}
#endif

}  // namespace
}  // namespace recipientd::testing
