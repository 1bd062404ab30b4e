#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <libpq-fe.h>

#include "codec/binary_codec.hpp"
#include "connection/connect_targets.hpp"
#include "service/postgres/options.hpp"
#include "service/store/store_error.hpp"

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

// One SQL statement. A named statement is prepared once per connection, in
// the same round trip as its first use; an unnamed one is sent as it is.
struct Statement {
  Statement() = default;
  Statement(std::string statement_name, std::string text)
      : name(std::move(statement_name)), sql(std::move(text)) {}

  std::string name;
  std::string sql;
};

// One statement to run with its parameters.
struct Query {
  explicit Query(const Statement* run, Params* with = nullptr) noexcept
      : statement(run), params(with) {}

  const Statement* statement;
  Params* params;  // null: no parameters
};

// Why a run failed: the error to report, and the server's SQLSTATE when the
// server refused a statement (empty when the connection failed). The error's
// code is `Unavailable`, or `OutcomeUnknown` when the queries went out (wholly
// or in part) and no complete answer came back, so that a write among them
// may or may not have been applied; never `OutcomeUnknown` when nothing was
// sent, nor when the server answered with a refusal (which ends the
// pipeline's transaction without a commit).
struct Failure {
  explicit Failure(StoreError failed, std::string state = {})
      : error(std::move(failed)), sqlstate(std::move(state)) {}

  // Whether a write among the queries may have been applied.
  [[nodiscard]] bool outcome_unknown() const noexcept {
    return error.code() == StoreError::Code::OutcomeUnknown;
  }
  // Marks the queries as sent without a complete answer; the message stays.
  void mark_outcome_unknown() {
    error = StoreError{StoreError::Code::OutcomeUnknown, error.message()};
  }

  StoreError error;
  std::string sqlstate;
  // The connection was cut while the queries went out or their answers came
  // back (not a timeout, not a refusal): the server went away or restarted.
  bool connection_lost = false;
  // Connecting gave up at its time limit: the host hangs (a frozen machine
  // accepts connections it never answers).
  bool timed_out = false;
};

// One connection to the server in pipeline mode, connected when first
// needed and again after it broke. Every wait is bounded: establishing a
// connection by `connect_timeout` (for each host of a string that names
// several), each wait for the server's answer by `statement_timeout` plus a
// short grace (the server itself cancels a statement at
// `statement_timeout`). Messages never hold the password or the connection
// string. Not movable: libpq's notice callback points at it.
class Connection {
 public:
  explicit Connection(PostgresOptions options);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Connection(Connection&&) = delete;
  Connection& operator=(Connection&&) = delete;
  ~Connection() = default;

  // Connects unless connected. An idle connection on which the server sent
  // anything (its termination message, the end of the stream) was closed by
  // the server: a fresh one replaces it before anything is sent. `operation`
  // names the call in messages.
  [[nodiscard]] std::expected<void, Failure> ensure_connected(std::string_view operation);

  // Runs `queries` in order as one pipeline closed by one sync, so in one
  // round trip and, unless they hold their own BEGIN/COMMIT, in one implicit
  // transaction. Returns the result of each query. Any failure leaves the
  // connection closed or idle, never inside a transaction.
  [[nodiscard]] std::expected<std::vector<Result>, Failure> run(std::span<const Query> queries,
                                                                std::string_view operation);

  // `run` for queries that change nothing: when the connection they went out
  // on was cut while they were under way, they are sent once more on a
  // fresh connection. Never for a write: a write cut off after it went out
  // may have been applied, and is reported so (`outcome_unknown`).
  [[nodiscard]] std::expected<std::vector<Result>, Failure> run_read(std::span<const Query> queries,
                                                                     std::string_view operation);

  // Closes the connection; the next call connects again.
  void close() noexcept;

 private:
  [[nodiscard]] std::expected<void, Failure> connect(std::string_view operation);
  // Starts a connection with libpq's `keywords` and `values` (null-ended)
  // and waits at most `limit` for it; `where` prefixes a failure's detail.
  [[nodiscard]] std::expected<void, Failure> open_with(const char* const* keywords,
                                                       const char* const* values, bool expand,
                                                       std::chrono::milliseconds limit,
                                                       std::string_view where,
                                                       std::string_view operation);
  // One attempt per target of the plan, beginning at `start_`.
  [[nodiscard]] std::expected<void, Failure> open_any_target(std::string_view operation);
  // libpq's notice receiver: notes a commit whose wait for a synchronous
  // standby the server cancelled.
  static void receive_notice(void* self, const PGresult* notice);
  [[nodiscard]] std::expected<std::vector<Result>, Failure> exchange(std::span<const Query> queries,
                                                                     std::string_view operation);
  [[nodiscard]] Failure connection_failure(std::string_view operation, std::string_view what);
  // `connection_failure` of a connection that was cut after the queries
  // began to go out.
  [[nodiscard]] Failure lost_connection(std::string_view operation, std::string_view what);
  [[nodiscard]] std::string redacted(std::string message) const;
  // Waits until the socket is ready for `events` (poll flags); false on
  // timeout or error.
  [[nodiscard]] bool wait(short events, std::chrono::milliseconds timeout) const;
  // Whether the socket has something to read (or was closed) right now.
  [[nodiscard]] bool readable_now() const;

  PostgresOptions options_;
  std::vector<std::string> secrets_;  // never shown in a message
  std::expected<ConnectPlan, std::string> plan_;
  std::size_t start_ = 0;  // the target tried first
  // The server cancelled the wait of a commit for its synchronous standby
  // (a cancel, a statement timeout over a COMMIT): committed here,
  // confirmed by no standby.
  bool unconfirmed_commit_ = false;
  ConnectionHandle connection_;
  std::unordered_set<std::string> prepared_;
};

// The "PostgreSQL store: <operation>: <detail>" error of code Unavailable.
[[nodiscard]] StoreError unavailable(std::string_view operation, std::string_view detail);

}  // namespace service::pg
