/*
 * Runs a throwaway PostgreSQL server through a shell script that gets one command word and a
 * temporary folder made for this object. The start command must leave a conninfo file there, whose
 * first line is kept as the connection string. Later commands pass the same folder, and a failing
 * one both records a test failure and throws.
 */
#include "support/test_server.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace service::pg_test {
namespace {

std::string make_dir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "service-pg-test.XXXXXX").string();
  // Overwrites the X's in place, so pattern then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    throw std::runtime_error("mkdtemp failed");
  }
  return pattern;
}

}  // namespace

PrivateServer::PrivateServer() : dir_(make_dir()) {
  script("start");
  std::ifstream in{dir_ + "/conninfo"};
  std::getline(in, conninfo_);
  // A missing file and an empty first line both end here.
  if (conninfo_.empty()) {
    ADD_FAILURE() << "the private server wrote no conninfo";
    throw std::runtime_error("no conninfo");
  }
}

PrivateServer::~PrivateServer() {
  try {
    // An exception leaving a destructor would terminate the test program.
    script("stop");
  } catch (const std::exception& error) {  // reported as a failure already
    std::cerr << "stopping the private server: " << error.what() << '\n';
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void PrivateServer::halt() {
  script("halt");
}
void PrivateServer::kill9() {
  script("kill9");
}
// Does not read conninfo again; the string from construction stays in use.
void PrivateServer::restart() {
  script("restart");
}

void PrivateServer::script(const char* command) {
  // The folder is ours (mkdtemp) and holds no quote.
  const std::string line = std::string{"'"} + SERVICE_PG_TEST_SERVER_SCRIPT + "' " + command +
                           " '" + dir_ + "' >/dev/null";
  const int status = std::system(line.c_str());  // NOLINT(cert-env33-c): a fixed test script
  // The wait status must be decoded: exit code 1 arrives as 256 on Linux.
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "pg_test_server.sh " << command << " failed";
    throw std::runtime_error("pg_test_server.sh failed");
  }
}

}  // namespace service::pg_test
