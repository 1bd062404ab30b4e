#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace recipientd::testing {

/// A recipientd process listening on 127.0.0.1 on a free port, started with
/// `arguments` (after `--listen 127.0.0.1:0`). Killed when destroyed unless
/// it was stopped.
class ServerProcess {
 public:
  /// Starts the program and waits for the line that names its port; fails the
  /// current test when it does not come.
  explicit ServerProcess(std::vector<std::string> arguments = {});
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ServerProcess(ServerProcess&&) = delete;
  ServerProcess& operator=(ServerProcess&&) = delete;
  ~ServerProcess();

  /// The port it listens on; 0 when it did not start.
  [[nodiscard]] std::uint16_t port() const noexcept { return port_; }

  /// Sends `signal` and waits up to `seconds` for the exit; the exit status,
  /// or absent when it did not end by itself (it is then killed) or was killed
  /// by a signal.
  std::optional<int> stop(int signal, int seconds = 20);

  /// Sends `signal` without waiting.
  void signal(int signal) const;

  /// The first line it wrote on standard output: the one naming its port.
  [[nodiscard]] const std::string& start_line() const noexcept { return start_line_; }

  /// What the process wrote on standard error so far.
  [[nodiscard]] std::string error_output() const;

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string start_line_;
  std::string error_file_;
};

/// Whether `text` appears at least `count` times in what `server` wrote on
/// standard error, waiting up to 10 s for it.
[[nodiscard]] bool log_shows(const ServerProcess& server, std::string_view text,
                             std::size_t count = 1);

/// The path of the recipientd program under test.
[[nodiscard]] std::string program_path();

/// Runs the program with `arguments` and waits; its exit status and outputs.
struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};
[[nodiscard]] Finished run_program(const std::vector<std::string>& arguments);

}  // namespace recipientd::testing
