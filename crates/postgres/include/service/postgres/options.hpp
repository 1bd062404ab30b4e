#pragma once

#include <chrono>
#include <string>

#include "service/store/change_feed.hpp"

namespace service {

/// How to reach the database that holds the PostgreSQL store.
struct PostgresOptions {
  /// A libpq connection string (`host=/run/postgresql dbname=service`) or URI
  /// (`postgresql://service@db.example/service`); empty: libpq's `PG*`
  /// environment variables and defaults decide. The password, when it is
  /// given here, never appears in an error message.
  std::string conninfo{};
  /// How long establishing one connection may take before it gives
  /// `Unavailable`; 0 or less: no limit.
  std::chrono::milliseconds connect_timeout{5000};
  /// How long one statement may run on the server (the session's
  /// `statement_timeout`) before it gives `Unavailable`; the client waits
  /// half a second longer for an answer before it gives up on the
  /// connection. 0 or less: no limit.
  std::chrono::milliseconds statement_timeout{5000};
  /// How long a call of `PostgresStore` waits for a free connection of the
  /// store before it gives `Unavailable` ("no database connection free
  /// within N ms"). 0 or less: no limit.
  std::chrono::milliseconds lease_timeout{2000};
  /// How much of the change feed to keep at least (every entry by default).
  /// Every process that writes one database should give it the same.
  FeedRetention feed_retention{};
  /// Replaces the connection string's `target_session_attrs` when not empty,
  /// e.g. `prefer-standby` for connections that read from standbys.
  ///
  /// A string that names several hosts (`host=a,b port=5432,5433`) is
  /// tried one host at a time in its order, each within `connect_timeout`
  /// or, when the string sets one, within its own `connect_timeout` (as
  /// libpq applies it: to each host), so that a host that hangs costs one
  /// timeout, not the whole attempt. After a host timed out the next attempt
  /// begins past it; after a connection was made it begins at that host.
  /// For `prefer-standby` every host is asked for a standby before any is
  /// taken as it is.
  std::string target_session_attrs{};
  /// The connections only read (a pool on standbys): opening checks that the
  /// database holds this library's schema, and creates or changes nothing.
  bool read_only = false;
};

}  // namespace service
