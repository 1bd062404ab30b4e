#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <service/store/change_feed.hpp>

#include "access/role.hpp"
#include "http/server.hpp"

namespace recipientd {

/// What the command line asks for.
enum class Action : unsigned char {
  Serve,    ///< run the server
  Help,     ///< print the help text
  Version,  ///< print the version
  Routes,   ///< print the route table, one "METHOD pattern access" a line
  NewKey,   ///< print a new random key and its line for the keys file
};

/// The settings of one run.
struct Options {
  http::ServerOptions server{};
  /// "memory", or a PostgreSQL connection URI or libpq connection string.
  std::string store = "memory";
  /// `--read-from standby`: snapshot GETs go to a second pool of PostgreSQL
  /// connections that prefers standbys (see docs/operations.md for
  /// `min_version`); false: every call goes to the one pool.
  bool read_from_standby = false;
  /// Connections of the PostgreSQL pool; 0: one per server thread.
  std::size_t pool_size = 0;
  /// Threads that run the store's calls; 0: a quarter of the server threads
  /// (at least one) in memory, twice the pool's connections with PostgreSQL.
  std::size_t workers = 0;
  /// The longest a store call waits for a free worker, and then for a free
  /// PostgreSQL connection, before the request gets 503.
  std::chrono::milliseconds lease_timeout{1000};
  /// The in-memory store's versions kept per recipient, the current one
  /// included (`--history-limit`); 0: every version.
  std::size_t history_limit = 0;
  /// How much of the change feed the store keeps at least
  /// (`--feed-retention`); by default every entry of the last 7 days.
  service::FeedRetention feed_retention{.entries = 0, .age = std::chrono::days(7)};
  /// The keys file (`--keys`); empty: no keys, anonymous.
  std::string keys_file{};
  /// `--allow-anonymous`: serve without keys on an address that is not a loopback one.
  bool allow_anonymous = false;
  /// `--metrics-auth`: /metrics needs an admin key (needs `--keys`).
  bool metrics_auth = false;
};

/// What `--new-key NAME ROLE` asks for.
struct NewKeyRequest {
  std::string name{};
  Role role = Role::Reader;
};

/// A parsed command line.
struct CommandLine {
  Action action = Action::Serve;
  Options options{};
  NewKeyRequest new_key{};  ///< for `Action::NewKey`
};

/// Parses the arguments after the program name; a one-line message for an
/// unknown option, a bad value, or options that exclude each other
/// (`--allow-anonymous` with `--keys`, `--metrics-auth` without it). `cores`
/// is the default thread count.
[[nodiscard]] std::expected<CommandLine, std::string> parse_command_line(
    std::span<const char* const> arguments, std::size_t cores);

/// The text `--help` prints.
[[nodiscard]] std::string help_text();

}  // namespace recipientd
