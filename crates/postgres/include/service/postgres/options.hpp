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
  /// How long a call of `PostgresStore` (or `PostgresPool::try_lease`) waits
  /// for a free connection of its pool before it gives `Unavailable` ("no
  /// database connection free within N ms"); unused by a single
  /// `PostgresRepository`. 0 or less: no limit.
  std::chrono::milliseconds lease_timeout{2000};
  /// How much of the change feed to keep at least (every entry by default).
  /// Every process that writes one database should give it the same.
  FeedRetention feed_retention{};
};

}  // namespace service
