#pragma once

#include <vector>

#include "connection/connection.hpp"

// The store's schema and its upgrades, as steps from one schema version to
// a later one. Opening a store runs, in one transaction under the schema's
// advisory lock, every step from the version the database holds on, in
// order, each followed by its check; then records the version reached.
namespace service::pg {

// The schema version this library writes and reads.
inline constexpr int kSchemaVersion = 5;

// One step: from schema version `from` (0: no schema at all), `sql` leaves
// the database at version `to`; `check` (one row, one boolean) says whether
// it did. A check that says no ends the upgrade with nothing changed.
struct SchemaStep {
  int from = 0;
  int to = 0;
  std::vector<Statement> sql;
  Statement check;
};

// Every step, in the order they run: each one's `to` is a later step's
// `from`, or kSchemaVersion. From nothing, the steps build the schema the
// upgrades of an older one end with.
[[nodiscard]] std::vector<SchemaStep> schema_steps();

}  // namespace service::pg
