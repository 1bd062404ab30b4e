#include "service/postgres/repository.hpp"

#include <array>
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

struct PostgresRepository::Rep {
  explicit Rep(PostgresOptions options) : connection(std::move(options)) {}

  // Runs `queries` in one round trip; a decoding failure of `read` becomes
  // Unavailable too (the database holds what this library did not write).
  template <typename Read>
  auto run(std::span<const pg::Query> queries, std::string_view operation, Read read)
      -> std::expected<decltype(read(std::declval<std::vector<pg::Result>&>())), pg::Failure> {
    auto results = connection.run(queries, operation);
    if (!results) {
      return std::unexpected(std::move(results.error()));
    }
    try {
      return read(*results);
    } catch (const pg::DecodeError& error) {
      return std::unexpected(pg::Failure{pg::unavailable(operation, error.what()), {}});
    }
  }

  [[nodiscard]] std::expected<void, ServiceError> prepare_schema();

  pg::Connection connection;
  pg::Statements statements;
};

namespace {

std::unexpected<ServiceError> failed(pg::Failure failure) {
  return std::unexpected(std::move(failure.error));
}

[[noreturn]] void throw_overflow() {
  throw std::overflow_error(
      "PostgreSQL store: the stored version is INT64_MAX and cannot be raised");
}

// The parameters of one save.
pg::Params save_params(const MergedRecipient& record, std::int64_t expected_version) {
  pg::Params params;
  pg::add_fields(record, params, [](std::string_view column) { return column == "version"; });
  params.add_int64(expected_version);
  return params;
}

// The outcome of a save from the results of `save` and `stored_version`.
RecipientSaveResult save_outcome(const pg::Result& saved, const pg::Result& stored,
                                 std::int64_t expected_version) {
  if (PQntuples(saved.get()) == 1) {
    return pg::read_int64(saved.get(), 0, 0);
  }
  if (PQntuples(stored.get()) != 1) {
    throw pg::DecodeError("PostgreSQL store: a refused save found no stored record");
  }
  return std::unexpected(VersionConflict{.expected_version = expected_version,
                                         .current_version = pg::read_int64(stored.get(), 0, 0)});
}

}  // namespace

std::expected<void, ServiceError> PostgresRepository::Rep::prepare_schema() {
  constexpr std::string_view operation = "open";
  const std::array inspect{pg::Query{&statements.begin}, pg::Query{&statements.lock_schema},
                           pg::Query{&statements.create_version_table},
                           pg::Query{&statements.read_version}};
  auto found = run(inspect, operation, [](std::vector<pg::Result>& results) -> std::int64_t {
    const PGresult* version = results[3].get();
    return PQntuples(version) == 0 ? 0 : pg::read_int64(version, 0, 0);
  });
  if (!found) {
    connection.close();
    return failed(std::move(found.error()));
  }
  std::vector<pg::Query> finish;
  pg::Params version;
  if (*found > pg::kSchemaVersion) {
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
      finish.push_back({&statement});
    }
    version.add_int64(pg::kSchemaVersion);
    finish.push_back({&statements.record_version, &version});
  }
  finish.push_back({&statements.commit});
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

PostgresRepository::PostgresRepository(std::unique_ptr<Rep> rep) noexcept : rep_(std::move(rep)) {}
PostgresRepository::PostgresRepository(PostgresRepository&& other) noexcept = default;
PostgresRepository& PostgresRepository::operator=(PostgresRepository&& other) noexcept = default;
PostgresRepository::~PostgresRepository() = default;

std::expected<std::int64_t, SaveError> PostgresRepository::save_recipient(
    MergedRecipient record, std::int64_t expected_version) {
  pg::Params save = save_params(record, expected_version);
  pg::Params key;
  key.add_bytes(record.github_login);
  const std::array queries{pg::Query{&rep_->statements.save, &save},
                           pg::Query{&rep_->statements.stored_version, &key}};
  auto outcome = rep_->run(queries, "save_recipient", [&](std::vector<pg::Result>& results) {
    return save_outcome(results[0], results[1], expected_version);
  });
  if (!outcome) {
    if (outcome.error().sqlstate == kNumericOutOfRange) {
      throw_overflow();
    }
    return std::unexpected(SaveError{std::move(outcome.error().error)});
  }
  if (!*outcome) {
    return std::unexpected(SaveError{outcome->error()});
  }
  return **outcome;
}

std::expected<std::vector<RecipientSaveResult>, ServiceError> PostgresRepository::save_recipients(
    std::vector<RecipientSave> saves) {
  std::vector<pg::Params> params;
  params.reserve(saves.size() * 2);
  std::vector<pg::Query> queries;
  queries.reserve(saves.size() * 2 + 2);
  queries.push_back({&rep_->statements.begin});
  for (const auto& save : saves) {
    params.push_back(save_params(save.record, save.expected_version));
    queries.push_back({&rep_->statements.save, &params.back()});
    params.emplace_back().add_bytes(save.record.github_login);
    queries.push_back({&rep_->statements.stored_version, &params.back()});
  }
  queries.push_back({&rep_->statements.commit});
  auto outcome = rep_->run(queries, "save_recipients", [&](std::vector<pg::Result>& results) {
    std::vector<RecipientSaveResult> outcomes;
    outcomes.reserve(saves.size());
    for (std::size_t index = 0; index < saves.size(); ++index) {
      outcomes.push_back(save_outcome(results[1 + 2 * index], results[2 + 2 * index],
                                      saves[index].expected_version));
    }
    return outcomes;
  });
  if (!outcome) {
    if (outcome.error().sqlstate == kNumericOutOfRange) {
      throw_overflow();
    }
    return failed(std::move(outcome.error()));
  }
  return std::move(*outcome);
}

std::expected<void, ServiceError> PostgresRepository::store_conflict_notes(
    std::string_view recipient_key, std::vector<ConflictNote> notes) {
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
  const auto& statements = rep_->statements;
  const std::array queries{pg::Query{&statements.begin_snapshot},
                           pg::Query{&statements.load_record, &key},
                           pg::Query{&statements.load_links, &key},
                           pg::Query{&statements.load_items, &key}, pg::Query{&statements.commit}};
  auto loaded = rep_->run(queries, "load_recipient",
                          [](std::vector<pg::Result>& results) -> std::optional<StoredRecipient> {
                            const PGresult* record = results[1].get();
                            if (PQntuples(record) == 0) {
                              return std::nullopt;
                            }
                            StoredRecipient stored;
                            int column = 0;
                            pg::read_fields(record, 0, column, stored.record);
                            stored.links = pg::read_rows<RecipientLink>(results[2].get());
                            stored.items = pg::read_rows<LinkedItem>(results[3].get());
                            return stored;
                          });
  if (!loaded) {
    return failed(std::move(loaded.error()));
  }
  return std::move(*loaded);
}

namespace {

// Runs one statement of one row's fields.
template <typename Record>
std::expected<void, ServiceError> put(pg::Connection& connection, const pg::Statement& statement,
                                      const Record& record, std::string_view operation) {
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

std::expected<void, ServiceError> PostgresRepository::put_link(RecipientLink link) {
  return put(rep_->connection, rep_->statements.put_link, link, "put_link");
}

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
  const std::array queries{pg::Query{&rep_->statements.load_notes, &key}};
  auto notes = rep_->run(queries, "load_conflict_notes", [](std::vector<pg::Result>& results) {
    return pg::read_rows<ConflictNote>(results[0].get());
  });
  if (!notes) {
    return failed(std::move(notes.error()));
  }
  return std::move(*notes);
}

std::expected<void, ServiceError> PostgresRepository::ping() {
  const std::array queries{pg::Query{&rep_->statements.ping}};
  auto done = rep_->connection.run(queries, "ping");
  if (!done) {
    return failed(std::move(done.error()));
  }
  return {};
}

std::expected<RecipientSnapshot, ServiceError> get_recipient_snapshot(
    PostgresRepository& repository, std::string_view recipient_key) {
  auto loaded = repository.load_recipient(recipient_key);
  if (!loaded) {
    return std::unexpected(std::move(loaded.error()));
  }
  if (!loaded->has_value()) {
    return std::unexpected(recipient_not_found(recipient_key));
  }
  return build_recipient_snapshot(std::move(**loaded));
}

}  // namespace service
