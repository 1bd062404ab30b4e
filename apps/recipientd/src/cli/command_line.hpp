#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "http/server.hpp"

namespace recipientd {

/// What the command line asks for.
enum class Action : unsigned char {
  Serve,    ///< run the server
  Help,     ///< print the help text
  Version,  ///< print the version
  Routes,   ///< print the route table, one "METHOD pattern" a line
};

/// The settings of one run.
struct Options {
  http::ServerOptions server{};
  /// "memory", or a PostgreSQL connection URI or libpq connection string.
  std::string store = "memory";
  /// Connections of the PostgreSQL pool; 0: one per server thread.
  std::size_t pool_size = 0;
  /// Threads that run the store's calls; 0: a quarter of the server threads
  /// (at least one) in memory, twice the pool's connections with PostgreSQL.
  std::size_t workers = 0;
  /// The longest a store call waits for a free worker, and then for a free
  /// PostgreSQL connection, before the request gets 503.
  std::chrono::milliseconds lease_timeout{1000};
};

/// A parsed command line.
struct CommandLine {
  Action action = Action::Serve;
  Options options{};
};

/// Parses the arguments after the program name; a one-line message for an
/// unknown option or a bad value. `cores` is the default thread count.
[[nodiscard]] std::expected<CommandLine, std::string> parse_command_line(
    std::span<const char* const> arguments, std::size_t cores);

/// The text `--help` prints.
[[nodiscard]] std::string help_text();

}  // namespace recipientd
