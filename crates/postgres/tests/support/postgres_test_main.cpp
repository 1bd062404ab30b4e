// The main of every PostgreSQL test program: without a server to test
// against the tests skip, and under CI=true, where a server is always
// provided, they fail instead.
#include <cstdlib>
#include <iostream>
#include <string_view>

#include <gtest/gtest.h>

#include "support/test_database.hpp"

namespace {

class RequirePostgres : public ::testing::Environment {
 public:
  void SetUp() override {
    if (service::pg_test::shared_conninfo()) {
      return;
    }
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string_view{ci} == "true") {
      FAIL() << "SERVICE_TEST_POSTGRES is not set: no PostgreSQL server to test against "
                "(run the tests through ctest, which starts one)";
    }
    // GoogleTest counts the tests of a skipped environment as passed: say
    // plainly that none ran (ctest reads this line as a skip).
    std::cout << "[  SKIPPED ] every test: SERVICE_TEST_POSTGRES is not set\n";
    GTEST_SKIP() << "SERVICE_TEST_POSTGRES is not set: no PostgreSQL server to test against";
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // GoogleTest owns its environments.
  ::testing::AddGlobalTestEnvironment(
      new RequirePostgres);  // NOLINT(cppcoreguidelines-owning-memory)
  return RUN_ALL_TESTS();
}
