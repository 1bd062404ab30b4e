/*
 * Gives a test its own PostgreSQL schema on a shared server, plus a small SQL client to inspect
 * it. TestSchema picks a name, creates the schema and keeps a connection whose search_path is that
 * schema. The store options carry the same search_path, so test SQL and store see the same tables
 * until the destructor drops them.
 */
#include "support/test_database.hpp"

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <utility>

#include <unistd.h>

namespace service::pg_test {

std::optional<std::string> shared_conninfo() {
  const char* conninfo = std::getenv("SERVICE_TEST_POSTGRES");
  if (conninfo == nullptr || *conninfo == '\0') {
    return std::nullopt;
  }
  return std::string{conninfo};
}

// Appends a keyword/value setting, so conninfo must be in that form, not a URI: "host=db" and
// "race_41_0" give "host=db options='-c search_path=race_41_0'".
std::string in_schema(std::string_view conninfo, std::string_view schema) {
  return std::string{conninfo} + " options='-c search_path=" + std::string{schema} + "'";
}

// The process id separates programs running at once, the counter calls within one. The name goes
// into SQL unquoted, so purpose must suit a plain identifier.
std::string unique_schema_name(std::string_view purpose) {
  static std::atomic<int> next{0};
  return std::string{purpose} + "_" + std::to_string(::getpid()) + "_" +
         std::to_string(next.fetch_add(1));
}

namespace {
[[noreturn]] void fail(const std::string& message) {
  // ADD_FAILURE only records the failure, so the throw is what stops the caller.
  ADD_FAILURE() << message;
  throw std::runtime_error(message);
}
}  // namespace

Sql::Sql(const std::string& conninfo) : connection_(PQconnectdb(conninfo.c_str())) {
  if (!connection_ || PQstatus(connection_.get()) != CONNECTION_OK) {
    fail(std::string{"test SQL connection failed: "} +
         (connection_ ? PQerrorMessage(connection_.get()) : "out of memory"));
  }
  PQsetNoticeProcessor(connection_.get(), [](void*, const char*) {}, nullptr);
}

std::vector<Row> Sql::run(const std::string& sql, const std::vector<std::string>& params) {
  // These pointers borrow from params, which must stay unchanged until the query returns.
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& param : params) {
    values.push_back(param.c_str());
  }
  struct Clear {
    void operator()(PGresult* result) const noexcept { PQclear(result); }
  };
  const std::unique_ptr<PGresult, Clear> result{
      PQexecParams(connection_.get(), sql.c_str(), static_cast<int>(values.size()), nullptr,
                   values.data(), nullptr, nullptr, 0)};
  const auto status = PQresultStatus(result.get());
  // A null result reads as PGRES_FATAL_ERROR and fails here too; a command without rows passes and
  // gives an empty vector.
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    fail("test SQL failed: " + sql + ": " + PQerrorMessage(connection_.get()));
  }
  std::vector<Row> rows;
  for (int row = 0; row < PQntuples(result.get()); ++row) {
    Row& out = rows.emplace_back();
    for (int column = 0; column < PQnfields(result.get()); ++column) {
      // PQgetvalue returns an empty string for NULL as well, so NULL needs its own test.
      if (PQgetisnull(result.get(), row, column) != 0) {
        out.emplace_back();
      } else {
        out.emplace_back(PQgetvalue(result.get(), row, column));
      }
    }
  }
  return rows;
}

std::optional<std::string> Sql::value(const std::string& sql,
                                      const std::vector<std::string>& params) {
  auto rows = run(sql, params);
  // No row is a failure, while a single NULL is a valid answer.
  if (rows.size() != 1 || rows.front().size() != 1) {
    fail("test SQL gave no single value: " + sql);
  }
  return std::move(rows.front().front());
}

namespace {
std::string shared_or_fail() {
  auto conninfo = shared_conninfo();
  if (!conninfo) {
    fail("SERVICE_TEST_POSTGRES is not set");
  }
  return *conninfo;
}

// Creates `schema`; a connection whose tables are in it.
Sql create_schema(const std::string& conninfo, const std::string& schema) {
  Sql{conninfo}.run("CREATE SCHEMA " + schema);
  return Sql{in_schema(conninfo, schema)};
}
}  // namespace

// sql_ is built from base_ and name_, so both must be declared before it.
TestSchema::TestSchema(std::string_view purpose)
    : base_(shared_or_fail()),
      name_(unique_schema_name(purpose)),
      sql_(create_schema(base_, name_)) {}

TestSchema::~TestSchema() {
  // An exception leaving a destructor would end the whole test program.
  try {
    sql_.run("DROP SCHEMA " + name_ + " CASCADE");
  } catch (const std::exception& error) {  // reported as a failure already
    std::cerr << "dropping schema " << name_ << ": " << error.what() << '\n';
  }
}

PostgresOptions TestSchema::options() const {
  return PostgresOptions{.conninfo = in_schema(base_, name_)};
}

std::unique_ptr<PostgresStore> TestSchema::open(std::size_t connections) const {
  return expect_ok(PostgresStore::open(options(), connections), "open");
}

}  // namespace service::pg_test
