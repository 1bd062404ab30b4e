#pragma once

#include <string>

namespace service::pg_test {

// A PostgreSQL server of one test's own (pg_test_server.sh), for the tests
// that stop or kill their server. Started by the constructor, stopped and
// removed with its data by the destructor. Every failure is a test failure.
class PrivateServer {
 public:
  PrivateServer();
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;
  PrivateServer(PrivateServer&&) = delete;
  PrivateServer& operator=(PrivateServer&&) = delete;
  ~PrivateServer();

  [[nodiscard]] const std::string& conninfo() const noexcept { return conninfo_; }
  // Stops the server cleanly, keeping its data.
  void halt();
  // Kills the server and all its processes with SIGKILL, keeping its data.
  void kill9();
  // Starts the kept data again (crash recovery after kill9).
  void restart();

 private:
  void script(const char* command);

  std::string dir_;
  std::string conninfo_;
};

}  // namespace service::pg_test
