/*
 * Starts the program under test and observes it from outside, by its standard output, standard
 * error and exit status. ServerProcess reads the port from a pipe on standard output, while
 * standard error goes to a temporary file that error_output() and log_shows() can read as the
 * server runs. run_program() is for runs that end by themselves and collects both outputs from
 * files. A positive pid_ is a child not yet waited for; stop() sets it back to -1, after which
 * signal(), stop() and the destructor send nothing.
 */
#include "support/server_process.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): POSIX

namespace recipientd::testing {

namespace {

// Only makes up a name, such as "recipientd-err.4711.0"; the file appears when the child opens it.
// The process id separates test programs running side by side, the counter the calls within one.
std::string temporary_file(std::string_view stem) {
  static std::atomic<unsigned> counter{0};
  return (std::filesystem::temp_directory_path() /
          (std::string(stem) + "." + std::to_string(::getpid()) + "." +
           std::to_string(counter.fetch_add(1))))
      .string();
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Spawns the program; standard output to `out_fd` (or a file), standard
// error to `error_file`.
pid_t spawn(const std::vector<std::string>& arguments, int out_fd, const std::string& out_file,
            const std::string& error_file) {
  // argv will point into these strings, so the vector is complete before the first pointer is
  // taken and must outlive the spawn.
  std::vector<std::string> all{program_path()};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(all.size() + 1);
  for (std::string& argument : all) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  // Returns an error number instead of setting errno, and takes argv[0] as a path without
  // searching PATH.
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

}  // namespace

std::string program_path() {
  return RECIPIENTD_PROGRAM;
}

ServerProcess::ServerProcess(std::vector<std::string> arguments)
    : error_file_(temporary_file("recipientd-err")) {
  std::array<int, 2> pipe_fds{-1, -1};
  if (::pipe2(pipe_fds.data(), O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  arguments.insert(arguments.begin(), {"--listen", "127.0.0.1:0"});
  // The child holds its own copy of the write end as standard output. Ours is closed next, so that
  // a server which exits early gives end of file below instead of a wait until the deadline.
  pid_ = spawn(arguments, pipe_fds[1], {}, error_file_);
  ::close(pipe_fds[1]);
  if (pid_ < 0) {
    ::close(pipe_fds[0]);
    ADD_FAILURE() << "cannot start " << program_path();
    return;
  }
  // The first line on standard output names the port.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{.fd = pipe_fds[0], .events = POLLIN, .revents = 0};
    // The short timeout lets the loop look at its deadline again even when the server prints
    // nothing.
    if (::poll(&ready, 1, 100) <= 0) {
      continue;
    }
    std::array<char, 256> chunk{};
    const ssize_t got = ::read(pipe_fds[0], chunk.data(), chunk.size());
    if (got <= 0) {
      break;
    }
    line.append(chunk.data(), static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  const std::size_t colon = line.rfind(':');
  if ((line.find("listening on http://127.0.0.1:") == std::string::npos &&
       line.find("listening on https://127.0.0.1:") == std::string::npos) ||
      colon == std::string::npos) {
    // pid_ stays set here, so the destructor still kills a server that runs but named no port.
    ADD_FAILURE() << "recipientd did not report its port; stdout: " << line
                  << "\nstderr: " << error_output();
    return;
  }
  start_line_ = line.substr(0, line.find('\n'));
  port_ = static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1)));
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    stop(SIGKILL, 20);
  }
  std::filesystem::remove(error_file_);
}

void ServerProcess::signal(int signal) const {
  if (pid_ > 0) {
    ::kill(pid_, signal);
  }
}

std::optional<int> ServerProcess::stop(int signal, int seconds) {
  if (pid_ <= 0) {
    return std::nullopt;
  }
  ::kill(pid_, signal);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (true) {
    // WNOHANG gives 0 while the child runs. Once it gives the pid, the child is reaped and its
    // number may be reused, hence the reset of pid_.
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  return std::nullopt;
}

std::string ServerProcess::error_output() const {
  return read_file(error_file_);
}

bool log_shows(const ServerProcess& server, std::string_view text, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string log = server.error_output();
    std::size_t found = 0;
    // Counts from the start of the log, so a caller waiting for a repeated message must raise
    // `count` each time. Stepping by one also counts overlapping matches.
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
      ++found;
    }
    if (found >= count) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Waits without a time limit, so the arguments must make the program end by itself. With files
// instead of pipes, the child cannot block on a full pipe while nobody reads.
Finished run_program(const std::vector<std::string>& arguments) {
  const std::string out_file = temporary_file("recipientd-out");
  const std::string error_file = temporary_file("recipientd-err");
  Finished finished;
  const pid_t pid = spawn(arguments, -1, out_file, error_file);
  if (pid > 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by a signal gives -1, the same as a program that could not be started.
    finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  finished.out = read_file(out_file);
  finished.err = read_file(error_file);
  std::filesystem::remove(out_file);
  std::filesystem::remove(error_file);
  return finished;
}

}  // namespace recipientd::testing
