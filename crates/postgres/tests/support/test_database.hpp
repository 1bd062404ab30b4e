#pragma once

// What the PostgreSQL tests share: the conninfo of the shared test server,
// a fresh schema per test, and a plain libpq connection for the SQL a test
// runs around the store (to set a version by hand, to look at a table).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include "service/postgres/store.hpp"
#include "service/store/store_error.hpp"

namespace service::pg_test {

// SERVICE_TEST_POSTGRES, the conninfo of the shared server; absent when the
// test runs outside its ctest fixture.
[[nodiscard]] std::optional<std::string> shared_conninfo();

// `conninfo` with every table in `schema` (its search_path).
[[nodiscard]] std::string in_schema(std::string_view conninfo, std::string_view schema);

// A schema name no other test program or test of this one uses.
[[nodiscard]] std::string unique_schema_name(std::string_view purpose);

// One row of text values; absent for NULL.
using Row = std::vector<std::optional<std::string>>;

// A plain libpq connection for a test's own SQL. Every failure is a test
// failure (thrown as std::runtime_error after ADD_FAILURE).
class Sql {
 public:
  explicit Sql(const std::string& conninfo);
  // Runs `sql` with text parameters; the rows of its result.
  std::vector<Row> run(const std::string& sql, const std::vector<std::string>& params = {});
  // The one value of a one-row, one-column result.
  std::optional<std::string> value(const std::string& sql,
                                   const std::vector<std::string>& params = {});

 private:
  struct Close {
    void operator()(PGconn* connection) const noexcept { PQfinish(connection); }
  };
  std::unique_ptr<PGconn, Close> connection_;
};

// A fresh schema on the shared server (dropped at destruction) and the
// options of a store kept in it.
class TestSchema {
 public:
  explicit TestSchema(std::string_view purpose);
  TestSchema(const TestSchema&) = delete;
  TestSchema& operator=(const TestSchema&) = delete;
  TestSchema(TestSchema&&) = delete;
  TestSchema& operator=(TestSchema&&) = delete;
  ~TestSchema();

  [[nodiscard]] const std::string& name() const noexcept { return name_; }
  [[nodiscard]] PostgresOptions options() const;
  [[nodiscard]] Sql& sql() noexcept { return sql_; }
  // A store of `connections` connections in the schema; a test failure
  // when it cannot be opened.
  [[nodiscard]] std::unique_ptr<PostgresStore> open(std::size_t connections = 1) const;

 private:
  std::string base_;
  std::string name_;
  Sql sql_;
};

// `value` of a call that must succeed; a test failure (thrown) otherwise.
template <typename Value>
Value expect_ok(std::expected<Value, StoreError> result, std::string_view what) {
  if (!result) {
    ADD_FAILURE() << what << ": " << result.error();
    throw std::runtime_error(std::string{what} + " failed");
  }
  if constexpr (!std::is_void_v<Value>) {
    return std::move(*result);
  }
}

}  // namespace service::pg_test
