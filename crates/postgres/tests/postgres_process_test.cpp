// Many processes writing the same few recipients at once, each through its
// own connection: versions stay exact, no update is lost, and the notes
// stored beside a record are those of the merge that made it.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "service/postgres/store.hpp"
#include "service/sync/merge.hpp"
#include "support/merge_inputs.hpp"
#include "support/printers.hpp"
#include "support/test_database.hpp"

namespace service {
namespace {

using pg_test::expect_ok;

// A started process whose standard output is read back.
struct Child {
  pid_t pid = -1;
  int output = -1;
};

Child spawn(const std::vector<std::string>& arguments) {
  std::array<int, 2> pipe_ends{};
  if (::pipe(pipe_ends.data()) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_ends[1], STDOUT_FILENO);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));  // NOLINT: execv takes char*
    }
    argv.push_back(nullptr);
    ::execv(argv.front(), argv.data());
    ::_exit(127);
  }
  ::close(pipe_ends[1]);
  return {pid, pipe_ends[0]};
}

std::string read_all(int descriptor) {
  std::string out;
  std::array<char, 4096> buffer{};
  for (ssize_t got = 0; (got = ::read(descriptor, buffer.data(), buffer.size())) > 0;) {
    out.append(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(descriptor);
  return out;
}

TEST(PostgresProcesses, EightProcessesOnTheSameKeysLoseNoUpdate) {
  pg_test::TestSchema schema{"processes"};
  (void)schema.open();  // the schema exists before the writers start
  constexpr int kProcesses = 8;
  constexpr int kSavesEach = 40;
  const std::vector<std::string> keys = {"octocat", "hubot", "monalisa"};

  std::vector<Child> children;
  for (int writer = 0; writer < kProcesses; ++writer) {
    std::vector<std::string> arguments = {SERVICE_PG_CONTENDER, schema.options().conninfo,
                                          std::string{"w"}.append(std::to_string(writer)),
                                          std::to_string(kSavesEach)};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    children.push_back(spawn(arguments));
  }
  // Accepted saves per key: version -> change.
  std::map<std::string, std::map<std::int64_t, std::string>> accepted;
  int accepted_count = 0;
  for (const Child& child : children) {
    ASSERT_GT(child.pid, 0);
    std::istringstream lines{read_all(child.output)};
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
    std::string key;
    std::int64_t version = 0;
    std::string change;
    while (lines >> key >> version >> change) {
      ++accepted_count;
      // No two accepted saves got the same version.
      EXPECT_TRUE(accepted[key].emplace(version, change).second)
          << key << " version " << version << " accepted twice";
    }
  }
  EXPECT_EQ(accepted_count, kProcesses * kSavesEach);

  auto store = schema.open();
  for (const auto& key : keys) {
    SCOPED_TRACE(key);
    const auto& versions = accepted[key];
    const auto loaded = expect_ok(store->load_recipient(key), "load");
    ASSERT_TRUE(loaded.has_value());
    // The final version is the number of accepted saves, which took 1..n,
    // and the record holds the change of the last of them.
    EXPECT_EQ(loaded->record.version, static_cast<std::int64_t>(versions.size()));
    ASSERT_FALSE(versions.empty());
    EXPECT_EQ(versions.begin()->first, 1);
    EXPECT_EQ(versions.rbegin()->first, static_cast<std::int64_t>(versions.size()));
    EXPECT_EQ(loaded->record.profile_text_1, versions.rbegin()->second);
  }
}

TEST(PostgresProcesses, EightProcessesMergingIntoOneLoginLeaveTheNotesOfTheLastMerge) {
  pg_test::TestSchema schema{"merge_race"};
  (void)schema.open();  // the schema exists before the merges start
  constexpr int kProcesses = 8;
  constexpr int kMergesEach = 25;
  const std::string login = "octocat";

  // While the merges run, the record and its notes read in one statement
  // (one snapshot): every merge but the first notes that the provider's
  // Discord user name, the one the record holds, replaced the stored one.
  std::atomic<bool> merging{true};
  std::atomic<int> observed{0};
  std::atomic<int> mismatched{0};
  std::jthread observer{[&] {
    pg_test::Sql sql{schema.options().conninfo};
    while (merging.load()) {
      const auto rows = sql.run(
          "SELECT n.provider_value = ARRAY[r.discord_username] FROM recipients AS r "
          "JOIN conflict_notes AS n ON n.recipient_key = r.github_login "
          "WHERE r.github_login = $1 AND r.version > 1",
          {login});
      if (!rows.empty()) {
        ++observed;
        if (rows.front().front() != "t") {
          ++mismatched;
        }
      }
    }
  }};
  std::vector<Child> children;
  children.reserve(kProcesses);
  for (int writer = 0; writer < kProcesses; ++writer) {
    children.push_back(spawn({SERVICE_PG_CONTENDER, "--merge", schema.options().conninfo,
                              std::string{"w"}.append(std::to_string(writer)),
                              std::to_string(kMergesEach), login}));
  }
  // The Discord user name each accepted merge saved, by the version it made.
  std::map<std::int64_t, std::string> merged_by;
  int accepted = 0;
  for (const Child& child : children) {
    ASSERT_GT(child.pid, 0);
    std::istringstream lines{read_all(child.output)};
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a merge failed";
    std::int64_t version = 0;
    std::string discord;
    while (lines >> version >> discord) {
      ++accepted;
      EXPECT_TRUE(merged_by.emplace(version, discord).second)
          << "version " << version << " made twice";
    }
  }
  merging = false;
  observer.join();
  ASSERT_EQ(accepted, kProcesses * kMergesEach);
  EXPECT_GT(observed.load(), 0);
  EXPECT_EQ(mismatched.load(), 0) << "notes of another merge beside a record, " << mismatched
                                  << " of " << observed << " reads";

  auto store = schema.open();
  const auto loaded = expect_ok(store->load_recipient(login), "load");
  ASSERT_TRUE(loaded.has_value());
  const std::int64_t last = loaded->record.version;
  EXPECT_EQ(last, accepted) << "the version counts every accepted merge once";
  ASSERT_TRUE(merged_by.contains(last) && merged_by.contains(last - 1));

  // What merging the last merge's views over the record its predecessor
  // saved gives, record and notes.
  MergedRecipient before =
      merge_recipient(pg_test::merge_input(login, merged_by.at(last - 1))).record;
  before.version = last - 1;
  MergeInput final_input = pg_test::merge_input(login, merged_by.at(last));
  final_input.existing = std::move(before);
  MergeResult expected = merge_recipient(std::move(final_input));
  expected.record.version = last;
  EXPECT_EQ(loaded->record, expected.record);
  ASSERT_FALSE(expected.conflict_notes.empty());
  EXPECT_EQ(expect_ok(store->load_conflict_notes(login), "notes"), expected.conflict_notes);
}

}  // namespace
}  // namespace service
