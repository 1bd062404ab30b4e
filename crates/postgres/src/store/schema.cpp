// Opening a session: the schema created, upgraded by its steps, or (for a
// session that only reads) checked.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/binary_codec.hpp"
#include "connection/connection.hpp"
#include "statements/schema_steps.hpp"
#include "store/session.hpp"
#include "text.hpp"

namespace service::pg {
namespace {

constexpr std::string_view kOpen = "open";

// The version a read of service_schema_version gives; 0 without a row.
std::int64_t version_in(const Result& result) {
  const PGresult* version = result.get();
  return PQntuples(version) == 0 ? 0 : read_int64(version, 0, 0);
}

}  // namespace

std::expected<std::unique_ptr<Session>, StoreError> Session::open(PostgresOptions options) {
  auto session = std::make_unique<Session>(std::move(options));
  if (auto schema = session->prepare_schema(); !schema) {
    // Opening fails with Unavailable whatever went wrong, a schema step
    // whose answer never came back too: the steps are idempotent, so a
    // caller simply opens again.
    return std::unexpected(StoreError{StoreError::Code::Unavailable, schema.error().message()});
  }
  return session;
}

std::expected<void, StoreError> Session::check_schema() {
  const std::array read{Query{&statements.read_version}};
  auto found = run(
      read, kOpen, [](std::vector<Result>& results) { return version_in(results[0]); },
      Change::none);
  if (!found) {
    connection.close();
    return std::unexpected(std::move(found.error()));
  }
  if (*found != kSchemaVersion) {
    connection.close();
    return std::unexpected(unavailable(
        kOpen,
        concat("the database holds schema version ", *found, ", not version ", kSchemaVersion,
               " of this library; connections that only read change nothing "
               "(open the store once on the primary)")));
  }
  return {};
}

std::expected<void, StoreError> Session::prepare_schema() {
  if (read_only) {
    return check_schema();
  }
  // Ends the transaction the inspection began, changing nothing, and gives
  // `error`.
  const auto give_up = [&](StoreError error) -> std::expected<void, StoreError> {
    const std::array end{Query{&statements.rollback}};
    (void)run(end, kOpen);
    connection.close();
    return std::unexpected(std::move(error));
  };
  const std::array inspect{Query{&statements.begin}, Query{&statements.lock_schema},
                           Query{&statements.create_version_table},
                           Query{&statements.read_version}};
  auto found =
      run(inspect, kOpen, [](std::vector<Result>& results) { return version_in(results[3]); });
  if (!found) {
    connection.close();
    return std::unexpected(std::move(found.error()));
  }
  if (*found > kSchemaVersion) {
    return give_up(unavailable(
        kOpen,
        concat("the database holds schema version ", *found, ", newer than version ",
               kSchemaVersion, " of this library; nothing was changed (upgrade the library)")));
  }
  if (*found < kSchemaVersion) {
    // Every step from the version found on, each followed by its check, in
    // one round trip; the transaction commits only when every check holds.
    const std::vector<SchemaStep> steps = schema_steps();
    std::vector<Query> upgrade;
    std::vector<std::size_t> checks;  // indexes into `upgrade`
    std::vector<const SchemaStep*> checked;
    std::int64_t version = *found;
    for (const SchemaStep& step : steps) {
      if (step.from != version) {
        continue;
      }
      for (const Statement& statement : step.sql) {
        upgrade.emplace_back(&statement);
      }
      checks.push_back(upgrade.size());
      checked.push_back(&step);
      upgrade.emplace_back(&step.check);
      version = step.to;
    }
    if (version != kSchemaVersion) {
      return give_up(unavailable(kOpen, concat("the database holds schema version ", *found,
                                               ", which this library cannot upgrade; nothing "
                                               "was changed")));
    }
    Params reached;
    reached.add_int64(kSchemaVersion);
    upgrade.emplace_back(&statements.record_version, &reached);
    auto failed = run(upgrade, kOpen, [&](std::vector<Result>& results) -> const SchemaStep* {
      for (std::size_t index = 0; index < checks.size(); ++index) {
        const PGresult* holds = results[checks[index]].get();
        if (PQntuples(holds) != 1 || !read_bool(holds, 0, 0)) {
          return checked[index];
        }
      }
      return nullptr;
    });
    if (!failed) {
      connection.close();
      return std::unexpected(std::move(failed.error()));
    }
    if (const SchemaStep* step = *failed; step != nullptr) {
      return give_up(unavailable(
          kOpen, concat("the upgrade from schema version ", step->from, " to version ", step->to,
                        " did not leave the tables it makes; nothing was changed")));
    }
  }
  const std::array finish{Query{&statements.commit}};
  if (auto done = run(finish, kOpen); !done) {
    connection.close();
    return std::unexpected(std::move(done.error()));
  }
  return {};
}

}  // namespace service::pg
