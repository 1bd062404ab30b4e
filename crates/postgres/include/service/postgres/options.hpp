#pragma once

#include <chrono>
#include <string>

namespace service {

/// How to reach the database that holds the PostgreSQL store.
struct PostgresOptions {
  /// A libpq connection string (`host=/run/postgresql dbname=service`) or URI
  /// (`postgresql://service@db.example/service`); empty: libpq's `PG*`
  /// environment variables and defaults decide. The password, when it is
  /// given here, never appears in an error message.
  std::string conninfo{};
  /// How long establishing one connection may take before it gives
  /// `Unavailable`.
  std::chrono::milliseconds connect_timeout{5000};
  /// How long one operation may wait for the server's answer before it
  /// gives `Unavailable`; also set as the session's `statement_timeout`.
  std::chrono::milliseconds statement_timeout{5000};
};

}  // namespace service
