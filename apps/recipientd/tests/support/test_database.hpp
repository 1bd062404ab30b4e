#pragma once

// A PostgreSQL server of a test's own, started and stopped with the test
// server script (PG_TEST_SERVER_SCRIPT, defined by the test's target).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/wait.h>

namespace recipientd::testing {

/// A PostgreSQL server with its data in a folder of its own; stopped, its
/// data removed, when destroyed.
class TestDatabase {
 public:
  /// Starts a fresh server for `dir`; `started()` says whether it runs.
  explicit TestDatabase(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    if (!run("start")) {
      return;
    }
    std::ifstream file(dir_ / "conninfo");
    conninfo_.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    while (!conninfo_.empty() && conninfo_.back() == '\n') {
      conninfo_.pop_back();
    }
  }
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;
  TestDatabase(TestDatabase&&) = delete;
  TestDatabase& operator=(TestDatabase&&) = delete;
  ~TestDatabase() { static_cast<void>(run("stop")); }

  /// Whether the server started.
  [[nodiscard]] bool started() const noexcept { return !conninfo_.empty(); }
  /// The libpq connection string of the server.
  [[nodiscard]] const std::string& conninfo() const noexcept { return conninfo_; }

  /// `kill -9` of the server and every one of its processes; the data stays.
  [[nodiscard]] bool kill9() { return run("kill9"); }
  /// Starts the kept data again (crash recovery runs).
  [[nodiscard]] bool restart() { return run("restart"); }

 private:
  [[nodiscard]] bool run(const std::string& command) const {
    const std::string line = std::string("bash '") + PG_TEST_SERVER_SCRIPT + "' " + command + " '" +
                             dir_.string() + "' >/dev/null 2>&1";
    const int status = std::system(line.c_str());  // NOLINT(cert-env33-c): the test's own script
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  std::filesystem::path dir_;
  std::string conninfo_;
};

}  // namespace recipientd::testing
