// The change feed through crashes, against real servers: writer processes
// over two recipientd instances on one PostgreSQL, and consumer processes
// following the feed with `wait`, while the database and then one instance
// are killed with SIGKILL and started again. Afterwards each consumer has
// seen every write that got a 2xx exactly once, each login's versions in
// order without a gap, and nothing but those writes and the attempts whose
// outcome was unknown; the stored versions are those of the last entries.
//
// The writers and consumers are this program run again in a mode of its
// own (`--writer`, `--consumer`); each logs to a file the test reads.
#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/bodies.hpp"
#include "support/http_client.hpp"
#include "support/server_process.hpp"
#include "support/test_database.hpp"

extern char** environ;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): POSIX

namespace recipientd::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The logins of writer `writer`: its own, so that it knows their versions.
constexpr int kLoginsPerWriter = 3;
std::string login_of(int writer, int index) {
  return "w" + std::to_string(writer) + "-" + std::to_string(index);
}

// Whether a reply says that a write may or may not have been applied: no
// answer at all, or a 503 that says so.
bool outcome_unknown(const Reply& reply) {
  return reply.status == 0 ||
         (reply.status == 503 && reply.body.find(R"("outcome":"unknown")") != std::string::npos);
}

std::int64_t etag_version(const Reply& reply) {
  const std::string etag = reply.header("etag");
  return etag.size() > 2 ? std::stoll(etag.substr(1, etag.size() - 2)) : 0;
}

// `--writer LOG PORT0 PORT1 INDEX MILLISECONDS`: merges (and now and then a
// manual override) into its logins for the given time, over both instances
// in turn, logging "ok LOGIN VERSION KIND" for each 2xx, "unknown LOGIN
// KIND" for each attempt whose outcome is unknown, and "other STATUS" for
// an answer this run does not expect.
int run_writer(const std::vector<std::string>& arguments) {
  std::ofstream log(arguments.at(0));
  const std::array<std::uint16_t, 2> ports{static_cast<std::uint16_t>(std::stoi(arguments.at(1))),
                                           static_cast<std::uint16_t>(std::stoi(arguments.at(2)))};
  const int writer = std::stoi(arguments.at(3));
  const auto until = Clock::now() + std::chrono::milliseconds(std::stoll(arguments.at(4)));
  std::mt19937 random(static_cast<unsigned>(writer));
  std::map<std::string, std::int64_t> known;  // a login's version, when known
  auto turn = static_cast<std::size_t>(writer);
  for (int attempt = 0; Clock::now() < until; ++attempt) {
    const std::string login = login_of(writer, attempt % kLoginsPerWriter);
    const std::uint16_t port = ports.at(turn++ % 2);
    const bool override = known.contains(login) && random() % 5 == 0;
    const std::string kind = override ? "override" : "merge";
    const Reply reply =
        override ? request(port, "PUT", "/v1/recipients/" + login + "/manual-overrides",
                           R"({"discord_username": "manual-)" + std::to_string(attempt) + "\"}",
                           {{"If-Match", "\"" + std::to_string(known[login]) + "\""}})
                 : request(port, "POST", "/v1/merges",
                           merge_body(login, "discord-" + std::to_string(attempt)));
    if (reply.status == 200) {
      known[login] = etag_version(reply);
      log << "ok " << login << ' ' << known[login] << ' ' << kind << '\n' << std::flush;
    } else if (outcome_unknown(reply)) {
      known.erase(login);
      log << "unknown " << login << ' ' << kind << '\n' << std::flush;
      std::this_thread::sleep_for(20ms);
    } else if (reply.status == 503 || reply.status == 412) {
      // Nothing was done (a store away, or a version this writer guessed).
      known.erase(login);
      std::this_thread::sleep_for(20ms);
    } else {
      log << "other " << reply.status << ' ' << reply.body << '\n' << std::flush;
    }
  }
  return 0;
}

// `--consumer LOG PORT0 PORT1 STOP_FILE`: follows the feed from its oldest
// entry with `wait`, logging "POSITION LOGIN VERSION KIND" for each entry,
// until STOP_FILE exists and a read has come back empty after it appeared
// (or, failing, for 150 s at most).
// A failed read is tried again, on the other instance.
int run_consumer(const std::vector<std::string>& arguments) {
  std::ofstream log(arguments.at(0));
  const std::array<std::uint16_t, 2> ports{static_cast<std::uint16_t>(std::stoi(arguments.at(1))),
                                           static_cast<std::uint16_t>(std::stoi(arguments.at(2)))};
  const std::filesystem::path stop_file = arguments.at(3);
  std::optional<std::string> after;
  std::size_t turn = 0;
  // However the test goes, a consumer gives up after this long.
  const auto give_up = Clock::now() + 150s;
  while (Clock::now() < give_up) {
    const bool stopping = std::filesystem::exists(stop_file);
    std::string target = "/v1/changes?limit=500&wait=" + std::string(stopping ? "0" : "2");
    if (after) {
      target += "&after=" + *after;
    }
    const Reply reply = request(ports.at(turn % 2), "GET", target);
    if (reply.status != 200) {
      if (reply.status != 0 && reply.status != 503) {
        log << "error " << reply.status << ' ' << reply.body << '\n' << std::flush;
      }
      ++turn;
      std::this_thread::sleep_for(20ms);
      continue;
    }
    const boost::json::value body = reply.json();
    const boost::json::array& entries = body.at("entries").as_array();
    for (const boost::json::value& entry : entries) {
      log << entry.at("position").as_string().c_str() << ' '
          << entry.at("login").as_string().c_str() << ' '
          << (entry.as_object().contains("version") ? entry.at("version").as_int64() : -1) << ' '
          << entry.at("kind").as_string().c_str() << '\n';
    }
    log << std::flush;
    after = std::string(body.at("next").as_string());
    if (entries.empty() && stopping) {
      return 0;
    }
  }
  return 1;
}

// A child process of this program in one of its modes; killed (SIGKILL) and
// waited for when destroyed, unless it has ended.
class Child {
 public:
  Child(std::string_view mode, const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"/proc/self/exe", std::string(mode)};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(all.size() + 1);
    for (std::string& argument : all) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
      ADD_FAILURE() << "cannot start a " << mode;
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child(Child&&) = delete;
  Child& operator=(Child&&) = delete;
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Waits up to `bound` for the exit; its status, or absent when it did not
  // end in time (it is then killed).
  std::optional<int> wait(std::chrono::milliseconds bound) {
    const auto until = Clock::now() + bound;
    while (pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
      }
      if (Clock::now() >= until) {
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
};

// A port free now on the loopback, for an instance that must come back on it.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
  auto* generic = reinterpret_cast<sockaddr*>(&address);
  if (::bind(fd, generic, sizeof address) != 0 || ::getsockname(fd, generic, &length) != 0) {
    ADD_FAILURE() << "no free port";
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

struct Write {
  std::string login;
  std::int64_t version = 0;
  std::string kind;
};

constexpr int kWriters = 8;
constexpr int kConsumers = 2;
constexpr auto kWriteFor = 14s;

TEST(FeedThroughCrashes, EveryAcceptedWriteReachesEachConsumerOnceInOrder) {
  const std::filesystem::path dir =
      std::filesystem::path(POSTGRES_TEST_DIR) / "feed-through-crashes";
  std::filesystem::remove_all(dir / "logs");
  std::filesystem::create_directories(dir / "logs");
  TestDatabase database(dir / "db");
  ASSERT_TRUE(database.started()) << "cannot start PostgreSQL with " << PG_TEST_SERVER_SCRIPT;
  const std::array<std::uint16_t, 2> ports{free_port(), free_port()};
  const auto instance_arguments = [&](std::uint16_t port) {
    return std::vector<std::string>{"--store",         database.conninfo(),
                                    "--listen",        "127.0.0.1:" + std::to_string(port),
                                    "--threads",       "2",
                                    "--pool-size",     "4",
                                    "--lease-timeout", "1"};
  };
  std::array<std::unique_ptr<ServerProcess>, 2> instances{
      std::make_unique<ServerProcess>(instance_arguments(ports[0])),
      std::make_unique<ServerProcess>(instance_arguments(ports[1]))};
  ASSERT_EQ(instances[0]->port(), ports[0]);
  ASSERT_EQ(instances[1]->port(), ports[1]);
  const std::string port0 = std::to_string(ports[0]);
  const std::string port1 = std::to_string(ports[1]);
  const std::filesystem::path stop_file = dir / "logs" / "stop";

  std::vector<std::unique_ptr<Child>> consumers;
  consumers.reserve(kConsumers);
  for (int consumer = 0; consumer < kConsumers; ++consumer) {
    // Each starts on its own instance.
    consumers.push_back(std::make_unique<Child>(
        "--consumer",
        std::vector<std::string>{(dir / "logs" / ("consumer-" + std::to_string(consumer))).string(),
                                 consumer == 0 ? port0 : port1, consumer == 0 ? port1 : port0,
                                 stop_file.string()}));
  }
  std::vector<std::unique_ptr<Child>> writers;
  writers.reserve(kWriters);
  for (int writer = 0; writer < kWriters; ++writer) {
    writers.push_back(std::make_unique<Child>(
        "--writer",
        std::vector<std::string>{
            (dir / "logs" / ("writer-" + std::to_string(writer))).string(), port0, port1,
            std::to_string(writer),
            std::to_string(
                std::chrono::duration_cast<std::chrono::milliseconds>(kWriteFor).count())}));
  }

  // The database killed and back, then one instance killed and back.
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(database.kill9());
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(database.restart());
  std::this_thread::sleep_for(3s);
  instances[1]->stop(SIGKILL, 5);
  std::this_thread::sleep_for(1s);
  instances[1] = std::make_unique<ServerProcess>(instance_arguments(ports[1]));
  ASSERT_EQ(instances[1]->port(), ports[1]) << instances[1]->error_output();

  for (auto& writer : writers) {
    EXPECT_EQ(writer->wait(kWriteFor + 20s), 0) << "a writer did not finish";
  }
  std::ofstream(stop_file) << "stop\n";
  for (auto& consumer : consumers) {
    EXPECT_EQ(consumer->wait(30s), 0) << "a consumer did not catch up";
  }

  // What the writers know: each 2xx, and each attempt of unknown outcome.
  std::map<std::pair<std::string, std::int64_t>, std::string> accepted;  // kind
  std::map<std::string, std::multiset<std::string>> unknown;             // kinds by login
  std::set<std::string> logins;
  for (int writer = 0; writer < kWriters; ++writer) {
    for (const std::string& line : lines_of(dir / "logs" / ("writer-" + std::to_string(writer)))) {
      std::istringstream fields(line);
      std::string what;
      std::string login;
      fields >> what >> login;
      if (what == "ok") {
        Write write{.login = login, .version = 0, .kind = {}};
        fields >> write.version >> write.kind;
        EXPECT_TRUE(accepted.emplace(std::pair(login, write.version), write.kind).second)
            << "version " << write.version << " of " << login << " answered twice";
        logins.insert(login);
      } else if (what == "unknown") {
        std::string kind;
        fields >> kind;
        unknown[login].insert(kind);
        logins.insert(login);
      } else {
        ADD_FAILURE() << "writer " << writer << ": " << line;
      }
    }
  }
  std::size_t unknown_count = 0;
  for (const auto& [login, kinds] : unknown) {
    unknown_count += kinds.size();
  }
  std::cout << "[          ] writes answered 2xx: " << accepted.size()
            << ", of unknown outcome: " << unknown_count << '\n';
  ASSERT_GT(accepted.size(), 100U) << "too few writes got through to prove anything";

  for (int consumer = 0; consumer < kConsumers; ++consumer) {
    SCOPED_TRACE("consumer " + std::to_string(consumer));
    std::map<std::string, std::int64_t> last;  // each login's last version seen
    std::set<std::pair<std::string, std::int64_t>> seen;
    std::map<std::string, std::multiset<std::string>> unconfirmed = unknown;
    std::uint64_t previous = 0;
    std::size_t failures = 0;
    const auto fail = [&](const std::string& what) {
      if (++failures <= 20) {
        ADD_FAILURE() << what;
      }
    };
    for (const std::string& line :
         lines_of(dir / "logs" / ("consumer-" + std::to_string(consumer)))) {
      std::istringstream fields(line);
      std::string first;
      Write entry;
      fields >> first >> entry.login >> entry.version >> entry.kind;
      if (first == "error") {
        fail(line);
        continue;
      }
      // A position is "<feed>-<number>": the feed is the database's, one
      // through every restart, so the numbers alone must rise.
      const std::uint64_t position = std::stoull(first.substr(first.find('-') + 1));
      if (position <= previous) {
        fail("position " + first + " after " + std::to_string(previous));
      }
      previous = position;
      const auto key = std::pair(entry.login, entry.version);
      if (!seen.insert(key).second) {
        fail("seen twice: " + line);
      }
      if (entry.version != last[entry.login] + 1) {
        fail(entry.login + ": version " + std::to_string(entry.version) + " after " +
             std::to_string(last[entry.login]));
      }
      last[entry.login] = entry.version;
      if (const auto found = accepted.find(key); found != accepted.end()) {
        if (found->second != entry.kind) {
          fail("kind " + entry.kind + " of a write answered as " + found->second + ": " + line);
        }
        continue;
      }
      // Not answered 2xx: it must be an attempt whose outcome was unknown.
      auto& kinds = unconfirmed[entry.login];
      if (const auto attempt = kinds.find(entry.kind); attempt != kinds.end()) {
        kinds.erase(attempt);
      } else {
        fail("an entry no accepted write or unknown attempt explains: " + line);
      }
    }
    for (const auto& [key, kind] : accepted) {
      if (!seen.contains(key)) {
        fail("missed: version " + std::to_string(key.second) + " of " + key.first);
      }
    }
    EXPECT_EQ(failures, 0U);
    // The stored versions are those of the last entries.
    if (consumer == 0) {
      for (const std::string& login : logins) {
        const Reply snapshot = request(ports[0], "GET", "/v1/recipients/" + login);
        if (last[login] == 0) {
          EXPECT_EQ(snapshot.status, 404U) << login;
        } else {
          ASSERT_EQ(snapshot.status, 200U) << login << ": " << snapshot.body;
          EXPECT_EQ(etag_version(snapshot), last[login]) << login;
        }
      }
    }
  }
}

}  // namespace
}  // namespace recipientd::testing

int main(int argc, char** argv) {
  const std::span<char*> all(argv, static_cast<std::size_t>(argc));
  const std::string_view mode = all.size() >= 2 ? std::string_view(all[1]) : std::string_view();
  const std::vector<std::string> arguments(all.begin() + std::min<std::ptrdiff_t>(argc, 2),
                                           all.end());
  if (mode == "--writer" || mode == "--consumer") {
    // A writer or consumer ends with the test that started it, however it ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  }
  if (mode == "--writer") {
    return recipientd::testing::run_writer(arguments);
  }
  if (mode == "--consumer") {
    return recipientd::testing::run_consumer(arguments);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
