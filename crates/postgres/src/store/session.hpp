#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/binary_codec.hpp"
#include "codec/key_digest.hpp"
#include "connection/connection.hpp"
#include "service/postgres/options.hpp"
#include "service/store/history.hpp"
#include "service/store/store_error.hpp"
#include "statements/statements.hpp"

// One connection of the PostgreSQL store with its statements: what every
// operation of the store runs on, shared by the files of those operations.
namespace service::pg {

namespace session_detail {

// SQLSTATE numeric_value_out_of_range: only a version raised past INT64_MAX
// makes the store's statements overflow.
inline constexpr std::string_view kNumericOutOfRange = "22003";

inline std::string_view bytes_of(const Digest& digest) {
  return {digest.data(), digest.size()};
}

// The microseconds from the Unix epoch to PostgreSQL's, 2000-01-01 UTC.
inline constexpr std::int64_t kPostgresEpoch = 946'684'800'000'000;

// The time of a timestamptz read as microseconds since PostgreSQL's epoch.
inline SaveTime time_of(std::int64_t postgres_microseconds) {
  return SaveTime{std::chrono::microseconds{postgres_microseconds + kPostgresEpoch}};
}

}  // namespace session_detail

// One connection and the statements prepared on it, used by one thread at a
// time (the store's pool leases it to one call at a time). Not movable: the
// connection is not.
struct Session {
  explicit Session(PostgresOptions options)
      : retention(options.feed_retention),
        read_only(options.read_only),
        connection(std::move(options)) {}

  // A session whose database holds this library's schema: creates or
  // upgrades it (idempotent; sessions that open at once end with one
  // schema), or for a read-only session checks it. `Unavailable` when the
  // server cannot be reached, refuses, or holds a newer schema (which is
  // left unchanged).
  [[nodiscard]] static std::expected<std::unique_ptr<Session>, StoreError> open(
      PostgresOptions options);

  // Whether the queries of a call change the store.
  enum class Change : std::uint8_t { none, some };

  // The one way every call of the store reaches the server: runs `queries`
  // in one round trip and gives what `read` makes of their results.
  //  - Queries that change nothing are sent once more when the connection
  //    they went out on was cut; a write never is. A write whose request
  //    went out without a complete answer coming back fails with
  //    `OutcomeUnknown`; every other failure is `Unavailable`.
  //  - A version raised past INT64_MAX throws std::overflow_error (the
  //    statement failed, so nothing changed).
  //  - What `read` cannot decode is Unavailable too (the database holds what
  //    this library did not write).
  template <typename Read>
  auto run(std::span<const Query> queries, std::string_view operation, Read read,
           Change change = Change::some)
      -> std::expected<decltype(read(std::declval<std::vector<Result>&>())), StoreError> {
    auto results = change == Change::none ? connection.run_read(queries, operation)
                                          : connection.run(queries, operation);
    if (!results) {
      Failure& failure = results.error();
      if (failure.sqlstate == session_detail::kNumericOutOfRange) {
        throw std::overflow_error(
            "PostgreSQL store: the stored version is INT64_MAX and cannot be raised");
      }
      if (!failure.outcome_unknown()) {
        return std::unexpected(std::move(failure.error));
      }
      // Queries that change nothing leave nothing to be unsure of.
      if (change == Change::none) {
        return std::unexpected(StoreError{StoreError::Code::Unavailable, failure.error.message()});
      }
      return std::unexpected(
          StoreError{StoreError::Code::OutcomeUnknown,
                     failure.error.message() + "; the write may or may not have been applied"});
    }
    try {
      return read(*results);
    } catch (const DecodeError& error) {
      return std::unexpected(unavailable(operation, error.what()));
    }
  }

  // `run` of queries whose results are not read.
  std::expected<void, StoreError> run(std::span<const Query> queries, std::string_view operation,
                                      Change change = Change::some) {
    auto done = run(queries, operation, [](std::vector<Result>&) { return 0; }, change);
    if (!done) {
      return std::unexpected(std::move(done.error()));
    }
    return {};
  }

  // Creates or upgrades the schema (see schema_steps.hpp).
  [[nodiscard]] std::expected<void, StoreError> prepare_schema();
  // For connections that only read: the schema must be this library's.
  [[nodiscard]] std::expected<void, StoreError> check_schema();

  FeedRetention retention;  // what this connection's sequencer passes keep of the feed
  bool read_only;
  Connection connection;
  Statements statements;
};

namespace session_detail {

// The parameters of a statement by key: its digest, then the key.
struct KeyParams {
  explicit KeyParams(std::string_view key) : digest(key_digest(key)) {
    params.add_bytes(bytes_of(digest));
    params.add_bytes(key);
  }
  KeyParams(const KeyParams&) = delete;
  KeyParams& operator=(const KeyParams&) = delete;
  KeyParams(KeyParams&&) = delete;
  KeyParams& operator=(KeyParams&&) = delete;
  ~KeyParams() = default;

  Digest digest;
  Params params;
};

}  // namespace session_detail
}  // namespace service::pg
