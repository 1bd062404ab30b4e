/*
 * Keeps recipients, their links, items and conflict notes in PostgreSQL. A call packs its
 * arguments into parameters, points queries at them and at the prepared statement texts, and sends
 * the queries as one pipeline over the single connection the repository owns. Rows are decoded
 * inside a callback, so that bad data comes back as an ordinary service error. Opening settles the
 * schema before a repository is handed out, so the other calls can take the tables for granted.
 * Saves are optimistic: the caller quotes the version it last saw, and a mismatch returns the
 * stored version instead of writing.
 */
#include "service/postgres/repository.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "binary_codec.hpp"
#include "connection.hpp"
#include "record_columns.hpp"
#include "statements.hpp"
#include "text.hpp"

namespace service {

// SQLSTATE numeric_value_out_of_range: only a version raised past INT64_MAX
// makes the store's statements overflow.
constexpr std::string_view kNumericOutOfRange = "22003";

// Lives on the heap behind `rep_`, so moving a repository hands over a pointer while the
// connection and the statements keep their addresses. A moved-from repository holds null and must
// not be used: its methods dereference `rep_` without a check.
struct PostgresRepository::Rep {
  explicit Rep(PostgresOptions options) : connection(std::move(options)) {}

  // Runs `queries` in one round trip; a decoding failure of `read` becomes
  // Unavailable too (the database holds what this library did not write).
  // Queries that change nothing (`Change::none`) are sent again once when the
  // connection they went out on was cut.
  enum class Change : std::uint8_t { none, some };
  // The result type is whatever `read` returns. `change` defaults to `some` because a change whose
  // connection was cut may already have been applied, and sending it again could apply it twice; a
  // caller must ask for the retry by passing `none`.
  template <typename Read>
  auto run(std::span<const pg::Query> queries, std::string_view operation, Read read,
           Change change = Change::some)
      -> std::expected<decltype(read(std::declval<std::vector<pg::Result>&>())), pg::Failure> {
    auto results = change == Change::none ? connection.run_read(queries, operation)
                                          : connection.run(queries, operation);
    if (!results) {
      return std::unexpected(std::move(results.error()));
    }
    // Only a decoding error is turned into a failure here; any other exception `read` throws
    // passes through to the caller.
    try {
      return read(*results);
    } catch (const pg::DecodeError& error) {
      return std::unexpected(pg::Failure{pg::unavailable(operation, error.what())});
    }
  }

  [[nodiscard]] std::expected<void, ServiceError> prepare_schema();

  pg::Connection connection;
  // Queries hold pointers to these members, so they have to outlive every run.
  pg::Statements statements;
};

namespace {

// Drops the SQLSTATE and keeps the public error. A caller that has to tell one database error from
// another must look at `sqlstate` before calling this.
std::unexpected<ServiceError> failed(pg::Failure failure) {
  return std::unexpected(std::move(failure.error));
}

// Overflow leaves as an exception, not as a ServiceError, so callers of the save methods see it
// outside the returned `expected`.
[[noreturn]] void throw_overflow() {
  throw std::overflow_error(
      "PostgreSQL store: the stored version is INT64_MAX and cannot be raised");
}

// The parameters of one save.
pg::Params save_params(const MergedRecipient& record, std::int64_t expected_version) {
  pg::Params params;
  // The predicate leaves out the version column, so whatever `record.version` holds is not sent.
  // The expected version goes last, which is where the save statement looks for it.
  pg::add_fields(record, params, [](std::string_view column) { return column == "version"; });
  params.add_int64(expected_version);
  return params;
}

// The outcome of one save statement; absent when the statement's snapshot
// cannot tell the stored version: a writer committed the row after the
// snapshot was taken (the refusal then saw what the snapshot does not), so
// the version must be read again.
std::optional<RecipientSaveResult> save_outcome(const pg::Result& saved,
                                                std::int64_t expected_version) {
  const PGresult* row = saved.get();
  // A refused save still gives one row, with a NULL new version, so any other count means the
  // statement did not behave as agreed.
  if (PQntuples(row) != 1) {
    throw pg::DecodeError("PostgreSQL store: a save gave no row");
  }
  // Column 0 is the new version, NULL when the save was refused; column 1 is the version in the
  // statement's snapshot, NULL when it saw no row.
  if (!pg::is_null(row, 0, 0)) {
    return pg::read_int64(row, 0, 0);
  }
  // Example: with 4 expected, a snapshot version of 6 is a plain conflict (4, 6). A snapshot
  // version of 4 contradicts the refusal, so another writer got in between and the true version is
  // still unknown.
  if (pg::is_null(row, 0, 1) || pg::read_int64(row, 0, 1) == expected_version) {
    return std::nullopt;
  }
  return std::unexpected(VersionConflict{.expected_version = expected_version,
                                         .current_version = pg::read_int64(row, 0, 1)});
}

// The recipient of the rows of a load; absent without a record row.
std::optional<StoredRecipient> read_load(const PGresult* rows) {
  // Column 0 is the kind and the record starts at 1. With one column per field, 15 record fields
  // put the links at 16 and 6 link fields put the items at 22. This must follow the column order
  // of the load statement's SELECT.
  constexpr int kLinkColumn = pg::kLoadRecordColumn + pg::column_count<MergedRecipient>();
  constexpr int kItemColumn = kLinkColumn + pg::column_count<RecipientLink>();
  bool found = false;
  StoredRecipient stored;
  // Rows arrive in no set order, so a link or item may come before the record; the three kinds are
  // collected independently and judged after the loop.
  for (int row = 0; row < PQntuples(rows); ++row) {
    const std::int64_t kind = pg::read_int64(rows, row, 0);
    if (kind == pg::kRecordRow) {
      int column = pg::kLoadRecordColumn;
      pg::read_fields(rows, row, column, stored.record);
      found = true;
    } else if (kind == pg::kLinkRow) {
      int column = kLinkColumn;
      pg::read_fields(rows, row, column, stored.links.emplace_back());
    } else if (kind == pg::kItemRow) {
      int column = kItemColumn;
      pg::read_fields(rows, row, column, stored.items.emplace_back());
    }
  }
  if (!found) {
    return std::nullopt;  // links and items of a key without a record are not loaded
  }
  // Bytewise, as the header promises (std::string compares as memcmp does).
  std::ranges::sort(stored.links, {}, &RecipientLink::link_id);
  std::ranges::sort(stored.items, {}, &LinkedItem::item_id);
  return stored;
}

}  // namespace

// Works in two pipelines inside one transaction. The first begins it, takes the advisory lock and
// reads the version; the second creates what is missing and commits. The lock lasts until the
// transaction ends, so of two processes opening an empty database the second waits and then finds
// the schema made.
std::expected<void, ServiceError> PostgresRepository::Rep::prepare_schema() {
  constexpr std::string_view operation = "open";
  const std::array inspect{pg::Query{&statements.begin}, pg::Query{&statements.lock_schema},
                           pg::Query{&statements.create_version_table},
                           pg::Query{&statements.read_version}};
  auto found = run(inspect, operation, [](std::vector<pg::Result>& results) -> std::int64_t {
    // Index 3 is the version query, the fourth in `inspect`; reordering that array means changing
    // this index. An empty version table reads as 0, meaning no schema yet.
    const PGresult* version = results[3].get();
    return PQntuples(version) == 0 ? 0 : pg::read_int64(version, 0, 0);
  });
  if (!found) {
    // Closing the connection also ends a transaction left open on it, and with it the schema lock.
    connection.close();
    return failed(std::move(found.error()));
  }
  std::vector<pg::Query> finish;
  // Declared outside the branch below because `finish` keeps a pointer to it until the run.
  pg::Params version;
  if (*found > pg::kSchemaVersion) {
    // The outcome is ignored since the connection is closed next, which abandons the transaction
    // anyway.
    const std::array end{pg::Query{&statements.rollback}};
    (void)connection.run(end, operation);
    connection.close();
    return std::unexpected(pg::unavailable(
        operation, pg::concat("the database holds schema version ", *found, ", newer than version ",
                              pg::kSchemaVersion,
                              " of this library; nothing was changed (upgrade the library)")));
  }
  if (*found < pg::kSchemaVersion) {
    // Version 1 is the first schema: there is nothing older to migrate.
    for (const auto& statement : statements.create_schema) {
      finish.emplace_back(&statement);
    }
    version.add_int64(pg::kSchemaVersion);
    finish.emplace_back(&statements.record_version, &version);
  }
  // Reached with the current version too: then `finish` holds COMMIT alone, which ends the
  // transaction and releases the lock.
  finish.emplace_back(&statements.commit);
  auto done = connection.run(finish, operation);
  if (!done) {
    connection.close();
    return failed(std::move(done.error()));
  }
  return {};
}

std::expected<PostgresRepository, ServiceError> PostgresRepository::open(PostgresOptions options) {
  auto rep = std::make_unique<Rep>(std::move(options));
  if (auto schema = rep->prepare_schema(); !schema) {
    return std::unexpected(std::move(schema.error()));
  }
  return PostgresRepository{std::move(rep)};
}

// Defined here, where Rep is a complete type, because destroying the `unique_ptr` needs its
// definition.
PostgresRepository::PostgresRepository(std::unique_ptr<Rep> rep) noexcept : rep_(std::move(rep)) {}
PostgresRepository::PostgresRepository(PostgresRepository&& other) noexcept = default;
PostgresRepository& PostgresRepository::operator=(PostgresRepository&& other) noexcept = default;
PostgresRepository::~PostgresRepository() = default;

std::expected<std::int64_t, SaveError> PostgresRepository::save_recipient(
    MergedRecipient record, std::int64_t expected_version,
    std::optional<std::vector<ConflictNote>> notes) {
  // Copied before the record is moved away, as the notes are stored under it afterwards.
  const std::string key = record.github_login;
  std::vector<RecipientSave> one;
  one.push_back({.record = std::move(record), .expected_version = expected_version});
  auto outcomes = save_recipients(std::move(one));
  if (!outcomes) {
    return std::unexpected(SaveError{std::move(outcomes.error())});
  }
  auto& outcome = outcomes->front();
  if (!outcome) {
    return std::unexpected(SaveError{outcome.error()});
  }
  // Notes are written after the save was accepted, in a pipeline of their own; a version conflict
  // returns above and leaves the stored notes untouched.
  if (notes) {
    if (auto stored = store_conflict_notes(key, std::move(*notes)); !stored) {
      return std::unexpected(SaveError{std::move(stored.error())});
    }
  }
  return *outcome;
}

std::expected<std::vector<RecipientSaveResult>, ServiceError> PostgresRepository::save_recipients(
    std::vector<RecipientSave> saves) {
  constexpr std::string_view operation = "save_recipients";
  const std::string_view named = saves.size() == 1 ? "save_recipient" : operation;
  std::vector<pg::Params> params;
  // The queries keep pointers into `params`, so it must not reallocate while they are built;
  // without this reserve `&params.back()` would dangle.
  params.reserve(saves.size());
  std::vector<pg::Query> queries;
  queries.reserve(saves.size() + 2);
  // One save is one statement; a batch is one transaction.
  const bool batch = saves.size() != 1;
  // An empty list counts as a batch too: it sends BEGIN and COMMIT and returns no outcomes.
  if (batch) {
    queries.emplace_back(&rep_->statements.begin);
  }
  for (const auto& save : saves) {
    params.push_back(save_params(save.record, save.expected_version));
    queries.emplace_back(&rep_->statements.save, &params.back());
  }
  if (batch) {
    queries.emplace_back(&rep_->statements.commit);
  }
  // Skips the result of BEGIN. For a batch of three, five results come back and the saves are at 1
  // to 3.
  const std::size_t first = batch ? 1 : 0;
  auto outcomes = rep_->run(queries, named, [&](std::vector<pg::Result>& results) {
    std::vector<std::optional<RecipientSaveResult>> read;
    read.reserve(saves.size());
    for (std::size_t index = 0; index < saves.size(); ++index) {
      read.push_back(save_outcome(results[first + index], saves[index].expected_version));
    }
    return read;
  });
  if (!outcomes) {
    // Checked before `failed`, which discards the SQLSTATE.
    if (outcomes.error().sqlstate == kNumericOutOfRange) {
      throw_overflow();
    }
    return failed(std::move(outcomes.error()));
  }
  // A refusal that raced with another writer: its version, read afresh.
  std::vector<pg::Params> keys;
  // `keys` grows without a reserve, so pointers to its elements are taken in a second loop, once
  // it is complete.
  std::vector<pg::Query> rereads;
  // Maps a reread back to its save. If saves 1 and 4 need one, this holds {1, 4} and the second
  // version read belongs to save 4.
  std::vector<std::size_t> reread_of;
  for (std::size_t index = 0; index < saves.size(); ++index) {
    if (!(*outcomes)[index]) {
      keys.emplace_back().add_bytes(saves[index].record.github_login);
      reread_of.push_back(index);
    }
  }
  rereads.reserve(keys.size());
  for (auto& key : keys) {
    rereads.emplace_back(&rep_->statements.stored_version, &key);
  }
  if (!rereads.empty()) {
    auto versions = rep_->run(rereads, named, [](std::vector<pg::Result>& results) {
      std::vector<std::int64_t> read;
      for (const auto& result : results) {
        // The row can be gone by now if it was deleted after the refusal; throwing inside the
        // callback turns that into an Unavailable error.
        if (PQntuples(result.get()) != 1) {
          throw pg::DecodeError("PostgreSQL store: a refused save found no stored record");
        }
        read.push_back(pg::read_int64(result.get(), 0, 0));
      }
      return read;
    });
    if (!versions) {
      return failed(std::move(versions.error()));
    }
    for (std::size_t reread = 0; reread < reread_of.size(); ++reread) {
      const std::size_t index = reread_of[reread];
      (*outcomes)[index] =
          std::unexpected(VersionConflict{.expected_version = saves[index].expected_version,
                                          .current_version = (*versions)[reread]});
    }
  }
  // Keeps the order of `saves`, one outcome for each. A conflict is a value in this list and does
  // not stop the other saves of the batch from being committed.
  std::vector<RecipientSaveResult> done;
  done.reserve(saves.size());
  for (auto& outcome : *outcomes) {
    if (outcome) {  // every one is known by now
      done.push_back(std::move(*outcome));
    }
  }
  return done;
}

// Taken by value as the in-memory store takes it; only read here.
std::expected<void, ServiceError> PostgresRepository::store_conflict_notes(
    std::string_view recipient_key,
    std::vector<ConflictNote> notes) {  // NOLINT(performance-unnecessary-value-param)
  // Each statement numbers its own parameters, so the key is bound twice. The notes travel as one
  // array per field: three notes of five fields make five arrays of three, and the parameter count
  // does not grow with the list.
  pg::Params key;
  key.add_bytes(recipient_key);
  pg::Params params;
  params.add_bytes(recipient_key);
  pg::add_field_arrays(notes, params);
  // One pipeline, so one implicit transaction: the old list goes and the
  // new one comes together, or neither does.
  const std::array queries{pg::Query{&rep_->statements.delete_notes, &key},
                           pg::Query{&rep_->statements.insert_notes, &params}};
  auto done = rep_->connection.run(queries, "store_conflict_notes");
  if (!done) {
    return failed(std::move(done.error()));
  }
  return {};
}

std::expected<std::optional<StoredRecipient>, ServiceError> PostgresRepository::load_recipient(
    std::string_view recipient_key) {
  pg::Params key;
  key.add_bytes(recipient_key);
  // One statement sees one snapshot, so the record, links and items belong to the same moment even
  // while others write.
  const std::array queries{pg::Query{&rep_->statements.load, &key}};
  auto loaded = rep_->run(
      queries, "load_recipient",
      [](std::vector<pg::Result>& results) { return read_load(results[0].get()); },
      Rep::Change::none);
  if (!loaded) {
    return failed(std::move(loaded.error()));
  }
  // An unknown key is a success holding an empty optional, not an error.
  return std::move(*loaded);
}

namespace {

// Runs one statement of one row's fields.
template <typename Record>
std::expected<void, ServiceError> put(pg::Connection& connection, const pg::Statement& statement,
                                      const Record& record, std::string_view operation) {
  // The statements used here are upserts: a row with the same id is replaced whole, with no
  // version check, so the last writer wins.
  pg::Params params;
  pg::add_fields(record, params);
  const std::array queries{pg::Query{&statement, &params}};
  auto done = connection.run(queries, operation);
  if (!done) {
    return failed(std::move(done.error()));
  }
  return {};
}

// Runs one DELETE by key; true when it removed a row.
std::expected<bool, ServiceError> remove(pg::Connection& connection, const pg::Statement& statement,
                                         std::string_view key, std::string_view operation) {
  pg::Params params;
  params.add_bytes(key);
  const std::array queries{pg::Query{&statement, &params}};
  auto done = connection.run(queries, operation);
  if (!done) {
    return failed(std::move(done.error()));
  }
  return std::string_view{PQcmdTuples((*done)[0].get())} != "0";
}

}  // namespace

// Taken by value as the in-memory store takes it; only read here.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
std::expected<void, ServiceError> PostgresRepository::put_link(RecipientLink link) {
  return put(rep_->connection, rep_->statements.put_link, link, "put_link");
}

// Taken by value as the in-memory store takes it; only read here.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
std::expected<void, ServiceError> PostgresRepository::put_item(LinkedItem item) {
  return put(rep_->connection, rep_->statements.put_item, item, "put_item");
}

std::expected<bool, ServiceError> PostgresRepository::remove_link(std::string_view link_id) {
  return remove(rep_->connection, rep_->statements.remove_link, link_id, "remove_link");
}

std::expected<bool, ServiceError> PostgresRepository::remove_item(std::string_view item_id) {
  return remove(rep_->connection, rep_->statements.remove_item, item_id, "remove_item");
}

std::expected<std::vector<ConflictNote>, ServiceError> PostgresRepository::load_conflict_notes(
    std::string_view recipient_key) {
  pg::Params key;
  key.add_bytes(recipient_key);
  // Nothing is sorted here, and a key that is not stored is not told apart from one without notes.
  const std::array queries{pg::Query{&rep_->statements.load_notes, &key}};
  auto notes = rep_->run(
      queries, "load_conflict_notes",
      [](std::vector<pg::Result>& results) {
        return pg::read_rows<ConflictNote>(results[0].get());
      },
      Rep::Change::none);
  if (!notes) {
    return failed(std::move(notes.error()));
  }
  return std::move(*notes);
}

std::expected<void, ServiceError> PostgresRepository::ping() {
  const std::array queries{pg::Query{&rep_->statements.ping}};
  // Goes straight to the connection because there is no row to decode; success of the round trip
  // is the whole answer. Being a read, it is sent again once after a cut connection.
  auto done = rep_->connection.run_read(queries, "ping");
  if (!done) {
    return failed(std::move(done.error()));
  }
  return {};
}

// Turns the three outcomes of a load into two: a service failure is passed on, an empty optional
// becomes the not-found error, and a stored recipient is moved into the snapshot builder.
std::expected<RecipientSnapshot, ServiceError> get_recipient_snapshot(
    PostgresRepository& repository, std::string_view recipient_key) {
  auto loaded = repository.load_recipient(recipient_key);
  if (!loaded) {
    return std::unexpected(std::move(loaded.error()));
  }
  std::optional<StoredRecipient>& found = *loaded;
  if (!found) {
    return std::unexpected(recipient_not_found(recipient_key));
  }
  return build_recipient_snapshot(std::move(*found));
}

}  // namespace service
