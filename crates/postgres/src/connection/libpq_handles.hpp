#pragma once

#include <memory>

#include <libpq-fe.h>

namespace service::pg {

// Closes a libpq connection.
struct ConnectionCloser {
  void operator()(PGconn* connection) const noexcept { PQfinish(connection); }
};
// Frees a libpq result.
struct ResultFreer {
  void operator()(PGresult* result) const noexcept { PQclear(result); }
};

// A libpq connection that closes itself.
using ConnectionHandle = std::unique_ptr<PGconn, ConnectionCloser>;
// A libpq result that frees itself.
using Result = std::unique_ptr<PGresult, ResultFreer>;

}  // namespace service::pg
