// Many writers on one recipient at once: every accepted write raises the
// version by one, none is lost, and no request fails with a 5xx. A refused
// write (a merge's documented 409 after its retries ran out of time, an
// override's 412) changes nothing; it fails the test only by changing the
// version. Readers that follow the change feed with waits, parked and woken
// while writers merge, each see every write once and in order.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "support/bodies.hpp"
#include "support/http_client.hpp"
#include "support/server_process.hpp"

namespace recipientd::testing {
namespace {

TEST(RecipientdConcurrency, ThirtyTwoWritersOnOneLoginLoseNoWrite) {
  ServerProcess server({"--threads", "8"});
  const std::uint16_t port = server.port();
  ASSERT_EQ(request(port, "POST", "/v1/merges", merge_body("octocat")).status, 200U);
  std::atomic<int> accepted{1};
  std::atomic<int> server_errors{0};
  std::atomic<int> other{0};
  std::atomic<int> refused{0};
  std::mutex seen_mutex;
  std::vector<std::string> seen;  // what the unexpected answers were
  const auto unexpected = [&](const Reply& reply) {
    ++other;
    const std::scoped_lock lock(seen_mutex);
    seen.push_back(std::to_string(reply.status) + " " + reply.body);
  };
  constexpr int kWriters = 32;
  constexpr int kRounds = 10;
  {
    std::vector<std::jthread> writers;
    writers.reserve(kWriters);
    for (int writer = 0; writer < kWriters; ++writer) {
      writers.emplace_back([&, writer] {
        for (int round = 0; round < kRounds; ++round) {
          if (writer % 2 == 0) {
            const Reply merged = request(port, "POST", "/v1/merges",
                                         merge_body("octocat", "name-" + std::to_string(round)));
            if (merged.status == 200) {
              ++accepted;
            } else if (merged.status == 409 && merged.error_kind() == "Conflict") {
              ++refused;
            } else if (merged.status >= 500) {
              ++server_errors;
            } else {
              unexpected(merged);
            }
            continue;
          }
          // An override update: read the version, write quoting it; a 412
          // means another write came first.
          const Reply snapshot = request(port, "GET", "/v1/recipients/octocat");
          const std::string body =
              R"({"discord_username": "override-)" + std::to_string(writer) + R"("})";
          const Reply put = request(port, "PUT", "/v1/recipients/octocat/manual-overrides", body,
                                    {{"If-Match", snapshot.headers.at("etag")}});
          if (put.status == 200) {
            ++accepted;
          } else if (put.status >= 500) {
            ++server_errors;
          } else if (put.status != 412) {
            unexpected(put);
          }
        }
      });
    }
  }
  EXPECT_EQ(server_errors.load(), 0);
  EXPECT_EQ(other.load(), 0) << ::testing::PrintToString(seen);
  const Reply final_state = request(port, "GET", "/v1/recipients/octocat");
  EXPECT_EQ(final_state.headers.at("etag"), '"' + std::to_string(accepted.load()) + '"')
      << refused.load() << " merges refused with 409";
}

TEST(RecipientdConcurrency, FeedReadersParkedAndWokenAmongWritersSeeEveryWriteOnceInOrder) {
  ServerProcess server({"--threads", "4"});
  const std::uint16_t port = server.port();
  constexpr int kWriters = 8;
  constexpr int kRounds = 40;
  constexpr int kReaders = 8;
  constexpr std::size_t kWrites = std::size_t{kWriters} * kRounds;
  std::vector<std::vector<std::pair<std::string, std::int64_t>>> read(kReaders);
  std::atomic<int> failures{0};
  {
    std::vector<std::jthread> readers;
    readers.reserve(kReaders);
    for (int reader = 0; reader < kReaders; ++reader) {
      readers.emplace_back([&, reader] {
        auto& entries = read[static_cast<std::size_t>(reader)];
        std::string after = "0";
        for (int page = 0; page < 10 * static_cast<int>(kWrites) && entries.size() < kWrites;
             ++page) {
          // Small pages and short waits: many parks and wakes.
          const Reply reply = request(port, "GET", "/v1/changes?limit=3&wait=5&after=" + after);
          if (reply.status != 200) {
            ++failures;
            return;
          }
          const boost::json::value body = reply.json();
          for (const boost::json::value& entry : body.at("entries").as_array()) {
            entries.emplace_back(std::string(entry.at("login").as_string()),
                                 entry.at("version").as_int64());
          }
          after = std::string(body.at("next").as_string());
        }
      });
    }
    std::vector<std::jthread> writers;
    writers.reserve(kWriters);
    for (int writer = 0; writer < kWriters; ++writer) {
      writers.emplace_back([&, writer] {
        const std::string login = "writer-" + std::to_string(writer);
        for (int round = 0; round < kRounds; ++round) {
          if (request(port, "POST", "/v1/merges", merge_body(login, std::to_string(round)))
                  .status != 200) {
            ++failures;
          }
        }
      });
    }
  }
  EXPECT_EQ(failures.load(), 0);
  for (std::size_t reader = 0; reader < read.size(); ++reader) {
    ASSERT_EQ(read[reader].size(), kWrites) << "reader " << reader;
    std::map<std::string, std::int64_t> last;
    for (const auto& [login, version] : read[reader]) {
      EXPECT_EQ(version, ++last[login]) << "reader " << reader << ", " << login;
    }
    EXPECT_EQ(last.size(), static_cast<std::size_t>(kWriters)) << "reader " << reader;
  }
}

}  // namespace
}  // namespace recipientd::testing
