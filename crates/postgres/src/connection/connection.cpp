#include "connection/connection.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

#include <poll.h>

#include "text.hpp"

namespace service::pg {
namespace {

using Clock = std::chrono::steady_clock;

// How long past `statement_timeout` the client waits, so that the server's
// own cancellation, which keeps the connection, usually comes first.
constexpr std::chrono::milliseconds kAnswerGrace{500};

// A timeout of 0 or less sets no limit: a day stands for that.
std::chrono::milliseconds limit_of(std::chrono::milliseconds timeout) {
  return timeout.count() > 0 ? timeout : std::chrono::hours{24};
}

// A conninfo holds options when it is a URI or has "keyword=value" pairs;
// otherwise libpq takes it as a database name.
bool holds_options(std::string_view conninfo) {
  return conninfo.starts_with("postgresql://") || conninfo.starts_with("postgres://") ||
         conninfo.find('=') != std::string_view::npos;
}

// libpq's messages end in a newline and continue on tab-indented lines.
std::string one_line(std::string_view message) {
  std::string out;
  for (const char c : message) {
    if (c == '\n') {
      if (!out.empty() && !out.ends_with("; ") && !out.ends_with(';')) {
        out += "; ";
      } else if (out.ends_with(';')) {
        out += ' ';
      }
    } else if (c != '\t' && c != '\r') {
      out += c;
    }
  }
  while (out.ends_with(';') || out.ends_with(' ')) {
    out.pop_back();
  }
  return out;
}

void replace_all(std::string& text, std::string_view secret) {
  if (secret.empty()) {
    return;
  }
  for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
    text.replace(at, secret.size(), "***");
    at += 3;
  }
}

// The SQLSTATE of a write sent to a server that only reads (a standby, or
// a primary demoted since the connection was made).
constexpr std::string_view kReadOnlyTransaction = "25006";

}  // namespace

StoreError unavailable(std::string_view operation, std::string_view detail) {
  return StoreError{StoreError::Code::Unavailable,
                    concat("PostgreSQL store: ", operation, ": ", detail)};
}

Connection::Connection(PostgresOptions options)
    : options_(std::move(options)),
      plan_(plan_connection(options_.conninfo, options_.target_session_attrs)) {
  secrets_.push_back(options_.conninfo);
  if (const char* password = std::getenv("PGPASSWORD"); password != nullptr) {
    secrets_.emplace_back(password);
  }
  if (holds_options(options_.conninfo)) {
    char* error = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(options_.conninfo.c_str(), &error);
    PQfreemem(error);
    if (parsed != nullptr) {
      // libpq's array ends in an entry without a keyword.
      // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic)
      for (const PQconninfoOption* option = parsed; option->keyword != nullptr; ++option) {
        if (std::string_view{option->keyword} == "password" && option->val != nullptr) {
          secrets_.emplace_back(option->val);
        }
      }
      PQconninfoFree(parsed);
    }
  }
  // The longest secret first, so that a shorter one inside it leaves no part.
  std::ranges::sort(secrets_, [](const auto& a, const auto& b) { return a.size() > b.size(); });
}

std::string Connection::redacted(std::string message) const {
  for (const auto& secret : secrets_) {
    replace_all(message, secret);
  }
  return message;
}

Failure Connection::connection_failure(std::string_view operation, std::string_view what) {
  std::string detail{what};
  if (connection_) {
    const std::string libpq = one_line(PQerrorMessage(connection_.get()));
    if (!libpq.empty()) {
      detail += ": " + libpq;
    }
  }
  close();
  return Failure{unavailable(operation, redacted(std::move(detail)))};
}

Failure Connection::lost_connection(std::string_view operation, std::string_view what) {
  Failure failure = connection_failure(operation, what);
  failure.connection_lost = true;
  failure.mark_outcome_unknown();
  return failure;
}

void Connection::close() noexcept {
  connection_.reset();
  prepared_.clear();
}

bool Connection::readable_now() const {
  pollfd descriptor{.fd = PQsocket(connection_.get()), .events = POLLIN, .revents = 0};
  return descriptor.fd >= 0 && ::poll(&descriptor, 1, 0) > 0;
}

bool Connection::wait(short events, std::chrono::milliseconds timeout) const {
  pollfd descriptor{.fd = PQsocket(connection_.get()), .events = events, .revents = 0};
  if (descriptor.fd < 0) {
    return false;
  }
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return false;
    }
    const int ready = ::poll(&descriptor, 1, static_cast<int>(left.count()));
    if (ready > 0) {
      return true;
    }
    if (ready == 0 || errno != EINTR) {
      return false;
    }
  }
}

std::expected<void, Failure> Connection::ensure_connected(std::string_view operation) {
  // Between calls the server has nothing to say: whatever it sent to an
  // idle connection (the termination message of a restart or of an ended
  // session, then the end of the stream) means it closed the session. libpq
  // would read such a message and still call the connection good, so the
  // socket is looked at, not libpq's status, and the call goes to a fresh
  // connection instead of one that would fail once the write was out.
  if (connection_ && PQstatus(connection_.get()) == CONNECTION_OK && !readable_now()) {
    return {};
  }
  close();
  return connect(operation);
}

void Connection::receive_notice(void* self, const PGresult* notice) {
  const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
  const char* primary = PQresultErrorField(notice, PG_DIAG_MESSAGE_PRIMARY);
  if (severity != nullptr && primary != nullptr && std::string_view{severity} == "WARNING" &&
      std::string_view{primary}.starts_with("canceling wait for synchronous replication")) {
    static_cast<Connection*>(self)->unconfirmed_commit_ = true;
  }
}

std::expected<void, Failure> Connection::open_with(const char* const* keywords,
                                                   const char* const* values, bool expand,
                                                   std::chrono::milliseconds limit,
                                                   std::string_view where,
                                                   std::string_view operation) {
  connection_.reset(PQconnectStartParams(keywords, values, expand ? 1 : 0));
  if (!connection_) {
    return std::unexpected(Failure{unavailable(operation, "out of memory for a connection")});
  }
  if (PQstatus(connection_.get()) == CONNECTION_BAD) {
    return std::unexpected(connection_failure(operation, "could not connect"));
  }
  const auto deadline = Clock::now() + limit_of(limit);
  PostgresPollingStatusType status = PGRES_POLLING_WRITING;
  while (status != PGRES_POLLING_OK) {
    if (status == PGRES_POLLING_FAILED) {
      return std::unexpected(connection_failure(operation, "could not connect"));
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const short events = status == PGRES_POLLING_READING ? POLLIN : POLLOUT;
    if (left.count() <= 0 || !wait(events, left)) {
      close();
      const std::string detail = concat("could not connect within ", limit.count(), " ms");
      Failure failure{unavailable(operation, where.empty() ? detail : concat(where, ": ", detail))};
      failure.timed_out = true;
      return std::unexpected(std::move(failure));
    }
    status = PQconnectPoll(connection_.get());
  }
  return {};
}

std::expected<void, Failure> Connection::open_any_target(std::string_view operation) {
  const ConnectPlan& plan = *plan_;
  const std::chrono::milliseconds limit = plan.per_host_timeout.value_or(options_.connect_timeout);
  const std::size_t count = plan.targets.size();
  const std::size_t first = plan.start_at_last_answer ? start_ % count : 0;
  std::string details;
  for (std::size_t step = 0; step < count; ++step) {
    const std::size_t index = (first + step) % count;
    const ConnectTarget& target = plan.targets[index];
    std::vector<const char*> keywords;
    std::vector<const char*> values;
    for (std::size_t at = 0; at < target.keywords.size(); ++at) {
      keywords.push_back(target.keywords[at].c_str());
      values.push_back(target.values[at].c_str());
    }
    keywords.push_back("fallback_application_name");
    values.push_back("service");
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    auto opened = open_with(keywords.data(), values.data(), false, limit, target.where, operation);
    if (opened) {
      start_ = index;
      return {};
    }
    if (opened.error().timed_out) {
      start_ = index + 1;  // a host that hangs is tried last next time
    }
    const std::string message = opened.error().error.message();
    const std::string prefix = concat("PostgreSQL store: ", operation, ": ");
    details += details.empty() ? "" : "; ";
    details += message.starts_with(prefix) ? message.substr(prefix.size()) : message;
  }
  return std::unexpected(
      Failure{unavailable(operation, concat("could not connect to any host: ", details))});
}

std::expected<void, Failure> Connection::connect(std::string_view operation) {
  if (!plan_) {
    return std::unexpected(Failure{unavailable(operation, plan_.error())});
  }
  if (plan_->targets.empty()) {
    const std::array<const char*, 3> keywords{"dbname", "fallback_application_name", nullptr};
    const std::array<const char*, 3> values{options_.conninfo.c_str(), "service", nullptr};
    if (auto opened = open_with(keywords.data(), values.data(), true, options_.connect_timeout, "",
                                operation);
        !opened) {
      return std::unexpected(std::move(opened.error()));
    }
  } else if (auto opened = open_any_target(operation); !opened) {
    return std::unexpected(std::move(opened.error()));
  }
  PQsetNoticeReceiver(connection_.get(), receive_notice, this);
  if (PQsetnonblocking(connection_.get(), 1) != 0 || PQenterPipelineMode(connection_.get()) != 1) {
    return std::unexpected(connection_failure(operation, "could not set up the connection"));
  }
  // The server cancels a statement that runs longer than the timeout. Every
  // statement of the store looks rows up by key, so one plan serves every
  // key: planning once per connection saves it on every call. None of them
  // gains from JIT compilation, which costs a statement whose estimate runs
  // high (a generic plan's often does) hundreds of milliseconds.
  const Statement set_timeout{"",
                              "SELECT set_config('statement_timeout', $1, false), "
                              "set_config('plan_cache_mode', 'force_generic_plan', false), "
                              "set_config('jit', 'off', false)"};
  const std::string timeout_text =
      concat(std::max<std::int64_t>(options_.statement_timeout.count(), 0), "ms");
  Params params;
  params.add_text(timeout_text);
  const std::array queries{Query{&set_timeout, &params}};
  auto done = exchange(queries, operation);
  if (!done) {
    return std::unexpected(std::move(done.error()));
  }
  return {};
}

std::expected<std::vector<Result>, Failure> Connection::run(std::span<const Query> queries,
                                                            std::string_view operation) {
  if (auto connected = ensure_connected(operation); !connected) {
    return std::unexpected(std::move(connected.error()));
  }
  return exchange(queries, operation);
}

std::expected<std::vector<Result>, Failure> Connection::run_read(std::span<const Query> queries,
                                                                 std::string_view operation) {
  auto done = run(queries, operation);
  if (!done && done.error().connection_lost) {
    return run(queries, operation);
  }
  return done;
}

std::expected<std::vector<Result>, Failure> Connection::exchange(std::span<const Query> queries,
                                                                 std::string_view operation) {
  PGconn* const connection = connection_.get();
  // Each command whose result comes back, in order; a prepare is one too.
  struct Sent {
    std::size_t query;  // index into `queries`
    bool prepare;
  };
  unconfirmed_commit_ = false;
  std::vector<Sent> sent;
  sent.reserve(queries.size() + 1);
  // Prepared by this pipeline: a statement used twice is prepared once.
  std::unordered_set<std::string_view> preparing;
  for (std::size_t index = 0; index < queries.size(); ++index) {
    const Query& query = queries[index];
    Params empty;
    Params& params = query.params != nullptr ? *query.params : empty;
    const Statement& statement = *query.statement;
    const char* const* values = params.values();
    int accepted = 0;
    if (statement.name.empty()) {
      accepted = PQsendQueryParams(connection, statement.sql.c_str(), params.count(),
                                   params.types(), values, params.lengths(), params.formats(), 1);
    } else {
      if (!prepared_.contains(statement.name) && !preparing.contains(statement.name)) {
        if (PQsendPrepare(connection, statement.name.c_str(), statement.sql.c_str(), params.count(),
                          params.types()) != 1) {
          return std::unexpected(lost_connection(operation, "could not send a statement"));
        }
        preparing.insert(statement.name);
        sent.push_back({index, true});
      }
      accepted = PQsendQueryPrepared(connection, statement.name.c_str(), params.count(), values,
                                     params.lengths(), params.formats(), 1);
    }
    if (accepted != 1) {
      return std::unexpected(lost_connection(operation, "could not send a statement"));
    }
    sent.push_back({index, false});
  }
  if (PQpipelineSync(connection) != 1) {
    return std::unexpected(lost_connection(operation, "could not send a statement"));
  }

  const auto answer_timeout = limit_of(options_.statement_timeout) + kAnswerGrace;
  const auto timed_out = [&] {
    Failure failure = connection_failure(
        operation, concat("no answer from the server within ",
                          options_.statement_timeout.count() + kAnswerGrace.count(), " ms"));
    failure.mark_outcome_unknown();
    return failure;
  };
  // Send everything, reading meanwhile so that the server never waits on us.
  for (int pending = PQflush(connection); pending != 0; pending = PQflush(connection)) {
    if (pending < 0) {
      return std::unexpected(lost_connection(operation, "could not send a statement"));
    }
    if (!wait(POLLIN | POLLOUT, answer_timeout)) {
      return std::unexpected(timed_out());
    }
    if (PQconsumeInput(connection) != 1) {
      return std::unexpected(lost_connection(operation, "the connection broke"));
    }
  }

  std::vector<Result> results(queries.size());
  std::optional<Failure> first_error;
  std::size_t command = 0;
  for (;;) {
    while (PQisBusy(connection) != 0) {
      if (!wait(POLLIN, answer_timeout)) {
        return std::unexpected(timed_out());
      }
      if (PQconsumeInput(connection) != 1) {
        return std::unexpected(lost_connection(operation, "the connection broke"));
      }
    }
    Result result{PQgetResult(connection)};
    if (!result) {
      if (PQstatus(connection) != CONNECTION_OK || command >= sent.size()) {
        return std::unexpected(lost_connection(operation, "the connection broke"));
      }
      ++command;
      continue;
    }
    const ExecStatusType status = PQresultStatus(result.get());
    if (status == PGRES_PIPELINE_SYNC) {
      break;
    }
    if (command >= sent.size()) {
      Failure failure = connection_failure(operation, "unexpected answer from the server");
      failure.mark_outcome_unknown();
      return std::unexpected(std::move(failure));
    }
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
      if (sent[command].prepare) {
        prepared_.insert(queries[sent[command].query].statement->name);
      } else {
        results[sent[command].query] = std::move(result);
      }
    } else if (!first_error && status != PGRES_PIPELINE_ABORTED) {
      const char* sqlstate = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
      const char* primary = PQresultErrorField(result.get(), PG_DIAG_MESSAGE_PRIMARY);
      std::string detail = primary != nullptr ? one_line(primary) : "the server refused";
      if (sqlstate != nullptr) {
        detail += concat(" (SQLSTATE ", sqlstate, ")");
      }
      first_error = Failure{unavailable(operation, redacted(std::move(detail))),
                            sqlstate != nullptr ? sqlstate : ""};
    }
  }
  if (unconfirmed_commit_) {
    // The server stopped waiting for its synchronous standby (a cancel, or
    // a statement timeout over an explicit COMMIT) and reported the commit
    // with a warning: the write is kept here but no standby confirmed it,
    // and a failover may lose it. Not a success.
    close();
    Failure failure{unavailable(operation,
                                "the server committed without a synchronous standby confirming "
                                "it (the wait for the standby was cancelled)")};
    failure.mark_outcome_unknown();
    return std::unexpected(std::move(failure));
  }
  if (first_error) {
    // A statement failed inside an explicit transaction block: leave no
    // aborted transaction behind for the next call. A server that only
    // reads now (a demoted primary) gets no more calls of this connection:
    // the next one looks for the primary again.
    if (PQtransactionStatus(connection) != PQTRANS_IDLE ||
        first_error->sqlstate == kReadOnlyTransaction) {
      close();
    }
    return std::unexpected(std::move(*first_error));
  }
  return results;
}

}  // namespace service::pg
