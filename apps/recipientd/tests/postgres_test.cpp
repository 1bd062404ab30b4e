// recipientd over a PostgreSQL server of its own: records outlive the
// process; a database that goes away gives 503, and one that comes back is
// used again by the same process; a database that stops answering stalls no
// network thread; two instances merging into one login lose no write.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>

#include "support/bodies.hpp"
#include "support/http_client.hpp"
#include "support/server_process.hpp"

namespace recipientd::testing {
namespace {

// Runs the test server script with `command` on `dir`.
bool database(const std::string& command, const std::filesystem::path& dir) {
  const std::string line = std::string("bash '") + PG_TEST_SERVER_SCRIPT + "' " + command + " '" +
                           dir.string() + "' >/dev/null 2>&1";
  const int status = std::system(line.c_str());  // NOLINT(cert-env33-c): the test's own script
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

using Clock = std::chrono::steady_clock;

std::int64_t milliseconds_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The processes of the server whose socket folder `conninfo` names: the
// postmaster (first line of its postmaster.pid) and its children.
std::vector<pid_t> server_processes(const std::string& conninfo) {
  const std::size_t host = conninfo.find("host=");
  if (host == std::string::npos) {
    return {};
  }
  const std::string folder = conninfo.substr(host + 5, conninfo.find(' ', host) - host - 5);
  std::ifstream pid_file(folder + "/data/postmaster.pid");
  pid_t postmaster = 0;
  if (!(pid_file >> postmaster) || postmaster <= 0) {
    return {};
  }
  std::vector<pid_t> all{postmaster};
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    // /proc/PID/stat: "PID (COMMAND) STATE PPID ..."; the command may hold spaces.
    std::ifstream stat(entry.path() / "stat");
    const std::string line((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) {
      continue;
    }
    char state = 0;
    pid_t parent = 0;
    std::istringstream rest(line.substr(close + 1));
    if (rest >> state >> parent && parent == postmaster) {
      all.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return all;
}

void signal_all(const std::vector<pid_t>& processes, int signal) {
  for (const pid_t process : processes) {
    ::kill(process, signal);
  }
}

// Every process of the server stopped with SIGSTOP while it lives: the
// database neither answers nor closes a connection. SIGCONT when it ends,
// whatever way the test leaves (the fixture's TearDown sends it once more).
class FrozenDatabase {
 public:
  explicit FrozenDatabase(const std::string& conninfo) : processes_(server_processes(conninfo)) {
    signal_all(processes_, SIGSTOP);
  }
  FrozenDatabase(const FrozenDatabase&) = delete;
  FrozenDatabase& operator=(const FrozenDatabase&) = delete;
  FrozenDatabase(FrozenDatabase&&) = delete;
  FrozenDatabase& operator=(FrozenDatabase&&) = delete;
  ~FrozenDatabase() { thaw(); }

  [[nodiscard]] std::size_t size() const noexcept { return processes_.size(); }
  void thaw() { signal_all(std::exchange(processes_, {}), SIGCONT); }

 private:
  std::vector<pid_t> processes_;
};

class RecipientdPostgres : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(POSTGRES_TEST_DIR) /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir_);
    ASSERT_TRUE(database("start", dir_))
        << "cannot start PostgreSQL with " << PG_TEST_SERVER_SCRIPT;
    std::ifstream file(dir_ / "conninfo");
    conninfo_.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    while (!conninfo_.empty() && conninfo_.back() == '\n') {
      conninfo_.pop_back();
    }
  }
  void TearDown() override {
    if (!conninfo_.empty()) {
      signal_all(server_processes(conninfo_), SIGCONT);
    }
    database("stop", dir_);
  }

  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }
  [[nodiscard]] const std::string& conninfo() const { return conninfo_; }

 private:
  std::filesystem::path dir_;
  std::string conninfo_;
};

TEST_F(RecipientdPostgres, RecordsSurviveARestartOfTheServer) {
  {
    ServerProcess first({"--store", conninfo(), "--threads", "2"});
    ASSERT_EQ(request(first.port(), "POST", "/v1/merges", merge_body("octocat")).status, 200U);
    ASSERT_EQ(request(first.port(), "POST", "/v1/merges", merge_body("octocat", "upstream")).status,
              200U);
    EXPECT_EQ(first.stop(SIGTERM), 0);
    EXPECT_EQ(first.error_output().find(conninfo()), std::string::npos);
  }
  ServerProcess second({"--store", conninfo(), "--threads", "2"});
  const Reply snapshot = request(second.port(), "GET", "/v1/recipients/octocat");
  ASSERT_EQ(snapshot.status, 200U) << snapshot.body;
  EXPECT_EQ(snapshot.headers.at("etag"), "\"2\"");
  EXPECT_EQ(snapshot.json().at("display_name"), "upstream");
  const Reply notes = request(second.port(), "GET", "/v1/recipients/octocat/conflict-notes");
  EXPECT_EQ(notes.json().as_array().size(), 1U);
}

// On a server that is no standby, the reads that prefer one land on the
// server itself: every snapshot is current, with or without min_version.
TEST_F(RecipientdPostgres, ReadsFromStandbysFallBackToTheServerItself) {
  ServerProcess server({"--store", conninfo(), "--threads", "2", "--read-from", "standby"});
  for (int merge = 1; merge <= 3; ++merge) {
    const Reply saved =
        request(server.port(), "POST", "/v1/merges", merge_body("octocat", std::to_string(merge)));
    ASSERT_EQ(saved.status, 200U) << saved.body;
    const std::string version = saved.headers.at("etag");
    EXPECT_EQ(version, "\"" + std::to_string(merge) + "\"");
    const Reply read = request(server.port(), "GET",
                               "/v1/recipients/octocat?min_version=" + std::to_string(merge));
    ASSERT_EQ(read.status, 200U) << read.body;
    EXPECT_EQ(read.headers.at("etag"), version);
  }
  EXPECT_EQ(request(server.port(), "GET", "/v1/recipients/octocat").headers.at("etag"), "\"3\"");
  EXPECT_EQ(server.stop(SIGTERM), 0);
  EXPECT_EQ(server.error_output().find(conninfo()), std::string::npos);
}

TEST_F(RecipientdPostgres, DatabaseAwayGivesServiceUnavailableAndBackGivesOk) {
  ServerProcess server({"--store", conninfo(), "--threads", "2"});
  ASSERT_EQ(request(server.port(), "POST", "/v1/merges", merge_body("octocat")).status, 200U);
  ASSERT_TRUE(database("halt", dir()));

  const Reply away = request(server.port(), "GET", "/v1/recipients/octocat");
  EXPECT_EQ(away.status, 503U);
  EXPECT_EQ(away.error_kind(), "Unavailable");
  EXPECT_EQ(away.headers.at("retry-after"), "1");
  EXPECT_EQ(request(server.port(), "GET", "/readyz").status, 503U);
  EXPECT_EQ(request(server.port(), "POST", "/v1/merges", merge_body("octocat")).status, 503U);
  EXPECT_EQ(request(server.port(), "GET", "/healthz").status, 200U);

  ASSERT_TRUE(database("restart", dir()));
  EXPECT_EQ(request(server.port(), "GET", "/readyz").status, 200U);
  const Reply back = request(server.port(), "GET", "/v1/recipients/octocat");
  EXPECT_EQ(back.status, 200U) << back.body;
  EXPECT_EQ(back.headers.at("etag"), "\"1\"");
}

// The lease timeout these tests give recipientd: the longest a store call
// waits for a worker, and then again for a connection.
constexpr std::int64_t kLeaseTimeoutMs = 500;
// The store's statement timeout (5 s) plus the half second the client waits
// beyond it: the longest a call on a connection that stopped answering takes.
constexpr std::int64_t kStatementBoundMs = 5'500;
// Scheduling slack on a busy machine, added to every bound checked here.
constexpr std::int64_t kSlackMs = 1'000;

// With the database frozen and merges waiting on it: the health check and
// the metrics from new connections answer at once (on the network threads);
// store requests get 503 with Retry-After within twice the lease timeout
// (a wait for a worker, then for a connection), the merges that hold a
// connection within the statement bound; none of them reports a write. Once
// the database runs again, the same process serves as before.
TEST_F(RecipientdPostgres, AFrozenDatabaseStallsNoNetworkThread) {
  ServerProcess server({"--store", conninfo(), "--threads", "2", "--pool-size", "2", "--workers",
                        "4", "--lease-timeout", std::to_string(kLeaseTimeoutMs / 1000.0)});
  const std::uint16_t port = server.port();
  ASSERT_EQ(request(port, "POST", "/v1/merges", merge_body("octocat")).status, 200U);

  std::vector<unsigned> merge_statuses;
  std::vector<std::int64_t> merge_ms;
  std::mutex merges_mutex;
  {
    FrozenDatabase frozen(conninfo());
    ASSERT_GE(frozen.size(), 2U) << "the server's processes were not found";
    std::vector<std::jthread> merges;
    merges.reserve(8);
    for (int merge = 0; merge < 8; ++merge) {
      merges.emplace_back([&, merge] {
        const Clock::time_point sent = Clock::now();
        const Reply reply = request(port, "POST", "/v1/merges",
                                    merge_body("octocat", "frozen-" + std::to_string(merge)));
        const std::scoped_lock lock(merges_mutex);
        merge_statuses.push_back(reply.status);
        merge_ms.push_back(milliseconds_since(sent));
        EXPECT_EQ(reply.status == 503 ? reply.headers.count("retry-after") : 1U, 1U);
        // A merge that never reached its save reports no unknown outcome.
        EXPECT_THAT(reply.body, ::testing::Not(::testing::HasSubstr("\"outcome\"")));
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    std::vector<std::int64_t> health_ms;
    for (int round = 0; round < 100; ++round) {
      const Clock::time_point sent = Clock::now();
      const Reply health = request(port, "GET", "/healthz");
      health_ms.push_back(milliseconds_since(sent));
      ASSERT_EQ(health.status, 200U) << "round " << round;
    }
    std::ranges::sort(health_ms);
    std::cout << "[          ] /healthz with the database frozen: median " << health_ms[50]
              << " ms, slowest " << health_ms.back() << " ms\n";
    // Each one far below the lease timeout: none waited on the store.
    EXPECT_LT(health_ms.back(), 250);
    EXPECT_LT(health_ms[50], 50);
    const Reply metrics = request(port, "GET", "/metrics");
    EXPECT_EQ(metrics.status, 200U);
    EXPECT_THAT(metrics.body,
                ::testing::HasSubstr("route=\"healthz\",method=\"GET\",status=\"200\"} 100"));
    EXPECT_THAT(metrics.body, ::testing::HasSubstr("recipientd_store_pool_connections 2\n"));
    // Both connections are held by merges stuck in the frozen database.
    EXPECT_THAT(metrics.body, ::testing::HasSubstr("recipientd_store_pool_leased 2\n"));
    EXPECT_THAT(metrics.body, ::testing::HasSubstr("# TYPE recipientd_store_pool_waiting gauge\n"));

    for (const std::string_view target : {"/v1/recipients/octocat", "/readyz"}) {
      const Clock::time_point sent = Clock::now();
      const Reply stuck = request(port, "GET", target);
      const std::int64_t took = milliseconds_since(sent);
      EXPECT_EQ(stuck.status, 503U) << target << ": " << stuck.body;
      EXPECT_EQ(stuck.error_kind(), "Unavailable") << target;
      EXPECT_EQ(stuck.headers.count("retry-after"), 1U) << target;
      EXPECT_LT(took, 2 * kLeaseTimeoutMs + kSlackMs) << target;
      std::cout << "[          ] " << target << " with the database frozen: " << stuck.status
                << " in " << took << " ms\n";
    }
    merges.clear();  // joins: every merge has its answer
  }
  ASSERT_EQ(merge_statuses.size(), 8U);
  std::cout << "[          ] the merges sent to the frozen database took (ms): "
            << ::testing::PrintToString(merge_ms) << '\n';
  for (std::size_t merge = 0; merge < merge_statuses.size(); ++merge) {
    EXPECT_EQ(merge_statuses[merge], 503U) << "merge " << merge;
    EXPECT_LT(merge_ms[merge], kStatementBoundMs + kSlackMs) << "merge " << merge;
  }

  // Thawed: the same process serves again once its connections are back.
  Reply back;
  const Clock::time_point thawed = Clock::now();
  while (milliseconds_since(thawed) < 20'000) {
    back = request(port, "GET", "/v1/recipients/octocat");
    if (back.status == 200) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(back.status, 200U) << back.body;
  EXPECT_EQ(back.headers.at("etag"), "\"1\"");  // no frozen merge was saved
  EXPECT_EQ(request(port, "GET", "/readyz").status, 200U);
  const Reply merged = request(port, "POST", "/v1/merges", merge_body("octocat", "thawed"));
  EXPECT_EQ(merged.status, 200U) << merged.body;
  EXPECT_EQ(merged.json().at("version"), 2);
}

// Two instances on one database, 16 clients merging their own Discord name
// into one login for a bounded time: no 5xx; each answered version is given
// once and the last equals the merges answered 2xx (a 409, a merge that gave
// up after its retries, changed nothing); the stored notes are those of the
// merge that made the last version, over the one before it.
TEST_F(RecipientdPostgres, TwoInstancesMergingIntoOneLoginLoseNoWrite) {
  ServerProcess first({"--store", conninfo(), "--threads", "4", "--pool-size", "4"});
  ServerProcess second({"--store", conninfo(), "--threads", "4", "--pool-size", "4"});
  const std::array ports{first.port(), second.port()};
  constexpr int kClients = 16;
  constexpr auto kRunFor = std::chrono::seconds(3);
  std::mutex mutex;
  std::map<std::int64_t, std::string> name_of_version;  // the Discord name each version merged
  std::map<unsigned, int> statuses;
  std::vector<std::string> unexpected;
  const Clock::time_point start = Clock::now();
  {
    std::vector<std::jthread> clients;
    clients.reserve(kClients);
    for (int client = 0; client < kClients; ++client) {
      clients.emplace_back([&, client] {
        const std::string name = "client-" + std::to_string(client);
        const std::uint16_t port = ports.at(static_cast<std::size_t>(client % 2));
        while (Clock::now() - start < kRunFor) {
          const Reply reply = request(port, "POST", "/v1/merges", merge_body("octocat", name));
          const std::scoped_lock lock(mutex);
          ++statuses[reply.status];
          if (reply.status == 200) {
            const std::int64_t version = reply.json().at("version").to_number<std::int64_t>();
            if (!name_of_version.emplace(version, name).second) {
              unexpected.push_back("version " + std::to_string(version) + " answered twice");
            }
          } else if (reply.status != 409) {
            unexpected.push_back(std::to_string(reply.status) + " " + reply.body);
          }
        }
      });
    }
  }
  EXPECT_TRUE(unexpected.empty()) << ::testing::PrintToString(unexpected)
                                  << "\nthe servers' logs:\n"
                                  << first.error_output() << second.error_output();
  std::cout << "[          ] merges answered: " << ::testing::PrintToString(statuses) << '\n';
  ASSERT_GE(name_of_version.size(), 2U);
  const Reply snapshot = request(ports[0], "GET", "/v1/recipients/octocat");
  ASSERT_EQ(snapshot.status, 200U);
  const auto last = static_cast<std::int64_t>(name_of_version.size());
  EXPECT_EQ(snapshot.headers.at("etag"), '"' + std::to_string(last) + '"');
  EXPECT_EQ(name_of_version.rbegin()->first, last);

  // Merging the last input over its predecessor: a note when the names differ.
  const std::string& final_name = name_of_version.at(last);
  const std::string& before = name_of_version.at(last - 1);
  const Reply notes = request(ports[1], "GET", "/v1/recipients/octocat/conflict-notes");
  ASSERT_EQ(notes.status, 200U);
  if (final_name == before) {
    EXPECT_EQ(notes.body, "[]");
  } else {
    ASSERT_EQ(notes.json().as_array().size(), 1U) << notes.body;
    EXPECT_EQ(notes.json().at(0).at("field"), "discord_username");
    EXPECT_EQ(notes.json().at(0).at("provider_value"), boost::json::value(final_name));
    EXPECT_EQ(notes.json().at(0).at("stored_value"), boost::json::value(before));
  }
  EXPECT_EQ(snapshot.json().at("discord_username"), boost::json::value(final_name));
}

}  // namespace
}  // namespace recipientd::testing
