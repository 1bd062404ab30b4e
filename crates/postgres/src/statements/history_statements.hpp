#pragma once

#include <string>
#include <vector>

#include "connection/connection.hpp"

// The statements of the recipients' history (schema version 3): the table
// of kept versions, the save that writes a version beside the record in the
// same statement, the listing, the load of one version and the erasure.
//
// recipient_versions holds one row per kept version of a recipient, keyed by
// (github_login_sha256, version): the record's columns (its `version` the
// version's number), the notes kept with it (notes_<field>, one array per
// note field), saved_at, actor, kind ('merge', 'override' or 'revert'),
// sources (one byte per record field, its FieldSource), the provenance of
// each field as three arrays in the order of the record's fields
// (changed_at, changed_by, changed_when), has_inputs, and for a merge the
// views it merged (input_github_*, input_customer_*, input_shipment_*;
// their defaults when has_inputs is false).
namespace service::pg {

// The statements that add the history table to a schema of version 2.
[[nodiscard]] std::vector<Statement> history_schema();

// The save, with or without the notes: $1 the digest of the login, $2.. the
// record's fields but its version, the quoted version, the notes' field
// arrays (with notes only), then the change: actor, kind (text), sources,
// has_inputs and the input views' fields. One row: the new version (NULL
// when refused) and the version the statement's snapshot holds under the
// key (NULL when none). An accepted save inserts its version into the
// history and its entry into the change feed in the same statement, its
// provenance made from the version it replaced; a refusal locks nothing and
// writes nothing. Only a change of kind 'merge' inserts a record under a
// new key.
[[nodiscard]] std::string save_sql(bool with_notes);

// $1, $2 the key, $3 the version below which to list, $4 the most rows.
// One row (NULL history columns) per listed version, newest first, or one
// row of NULLs beside the record's version when none is listed; no row
// when no record is stored. Columns: the record's version, then version,
// saved_at, actor, kind, changed_at.
[[nodiscard]] std::string list_versions_sql();

// $1, $2 the key, $3 a version, $4 true for the current version instead.
// The version's row when a record is stored and the version is kept:
// the columns `read_version` reads.
[[nodiscard]] std::string load_version_sql();

// $1, $2 the key, $3 the quoted version, $4 the actor. Removes the record,
// its notes, its history, its links and their items, and withdraws the
// login's entries from the change feed, when the stored version equals the
// quoted one; then keeps one entry of kind 'erase'. One row: the erased
// version (NULL when refused) and the version the snapshot holds (NULL when
// none).
[[nodiscard]] std::string erase_sql();

}  // namespace service::pg
