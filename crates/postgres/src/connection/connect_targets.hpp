#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service::pg {

// One way to connect: the libpq keywords and values of one host of a
// connection string (host, hostaddr and port of that host alone, every other
// setting as given), tried on its own with its own time limit.
struct ConnectTarget {
  std::vector<std::string> keywords;
  std::vector<std::string> values;
  std::string where;  // "HOST:PORT" for messages
};

// How a connection string is connected to.
struct ConnectPlan {
  // Empty: the string names at most one host and is handed to libpq as it
  // is. Otherwise each host in order (for `prefer-standby`, every host as a
  // standby first, then every host as anything).
  std::vector<ConnectTarget> targets;
  // The string's own `connect_timeout`, which libpq applies to each host.
  std::optional<std::chrono::milliseconds> per_host_timeout;
  // Whether attempts start at the host that last answered rather than the
  // first (not for `prefer-standby`, whose order is its meaning).
  bool start_at_last_answer = true;
};

// The plan for `conninfo` (a URI or keyword/value string), its
// `target_session_attrs` replaced by `session_attrs` when that is not empty.
// A message (never quoting the string) when it cannot be parsed or its
// lists of hosts and ports do not match.
[[nodiscard]] std::expected<ConnectPlan, std::string> plan_connection(
    std::string_view conninfo, std::string_view session_attrs);

}  // namespace service::pg
