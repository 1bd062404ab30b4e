#pragma once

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

/// Whether `store` names the in-memory store rather than a PostgreSQL database.
[[nodiscard]] bool is_memory_store(std::string_view store) noexcept;

}  // namespace recipientd
