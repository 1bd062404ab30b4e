// recipientd over a PostgreSQL server of its own: records outlive the
// process; a database that goes away gives 503, and one that comes back is
// used again by the same process.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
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
  void TearDown() override { database("stop", dir_); }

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

}  // namespace
}  // namespace recipientd::testing
