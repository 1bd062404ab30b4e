#include "statements/schema_steps.hpp"

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "codec/record_columns.hpp"
#include "service/db/store_records.hpp"
#include "service/records/conflict_note.hpp"
#include "service/records/fields.hpp"
#include "service/records/merged_recipient.hpp"
#include "statements/feed_statements.hpp"
#include "statements/history_statements.hpp"
#include "statements/sql_text.hpp"
#include "text.hpp"

namespace service::pg {
namespace {

// A change to a stored record's fields changes the tables: it needs a new
// schema version and its step.
static_assert(field_count<MergedRecipient> == 15 && field_count<RecipientLink> == 6 &&
                  field_count<LinkedItem> == 7 && field_count<ConflictNote> == 5,
              "a record gained or lost a field: add a schema step");

// A check that every table of `tables` exists (in the search path).
Statement tables_exist(std::initializer_list<std::string_view> tables) {
  std::string condition;
  for (const std::string_view table : tables) {
    condition += concat(condition.empty() ? "" : " AND ", "to_regclass('", table, "') IS NOT NULL");
  }
  return {"", concat("SELECT ", condition)};
}

// The table of a recipient's notes, one row per key, one array per field.
std::string notes_table() {
  return concat(
      "CREATE TABLE conflict_notes (recipient_key_sha256 bytea PRIMARY KEY, "
      "recipient_key bytea NOT NULL, ",
      array_definitions(columns_of<ConflictNote>()), ")");
}

// From nothing to version 2: keys indexed by the client's digest, a
// recipient's notes in one row.
SchemaStep create_tables() {
  const auto recipient = columns_of<MergedRecipient>();
  const auto link = columns_of<RecipientLink>();
  const auto item = columns_of<LinkedItem>();
  return SchemaStep{
      .from = 0,
      .to = 2,
      .sql =
          {
              {"", concat("CREATE TABLE recipients (github_login_sha256 bytea PRIMARY KEY, ",
                          definitions(recipient), ")")},
              {"", concat("CREATE TABLE recipient_links (link_id_sha256 bytea PRIMARY KEY, "
                          "recipient_key_sha256 bytea NOT NULL, ",
                          definitions(link), ")")},
              {"",
               "CREATE INDEX recipient_links_by_recipient ON recipient_links "
               "(recipient_key_sha256)"},
              {"", concat("CREATE TABLE linked_items (item_id_sha256 bytea PRIMARY KEY, "
                          "link_id_sha256 bytea NOT NULL, ",
                          definitions(item), ")")},
              {"",
               "CREATE INDEX linked_items_active_by_link ON linked_items (link_id_sha256) "
               "WHERE active"},
              {"", notes_table()},
          },
      .check = tables_exist({"recipients", "recipient_links", "linked_items", "conflict_notes"}),
  };
}

// Version 1 indexed sha256() of the keys, computed by the server on every
// lookup, and kept a note per row.
SchemaStep digests_and_note_rows() {
  const auto note = columns_of<ConflictNote>();
  std::string aggregated;
  for (const auto& column : note) {
    aggregated += concat(", array_agg(", column.name, " ORDER BY position)");
  }
  return SchemaStep{
      .from = 1,
      .to = 2,
      .sql =
          {
              {"", "ALTER TABLE recipients ADD COLUMN github_login_sha256 bytea"},
              {"", "UPDATE recipients SET github_login_sha256 = sha256(github_login)"},
              {"", "ALTER TABLE recipients ADD PRIMARY KEY (github_login_sha256)"},
              {"", "DROP INDEX recipients_by_key"},
              {"",
               "ALTER TABLE recipient_links ADD COLUMN link_id_sha256 bytea, "
               "ADD COLUMN recipient_key_sha256 bytea"},
              {"",
               "UPDATE recipient_links SET link_id_sha256 = sha256(link_id), "
               "recipient_key_sha256 = sha256(recipient_key)"},
              {"",
               "ALTER TABLE recipient_links ALTER COLUMN recipient_key_sha256 SET NOT NULL, "
               "ADD PRIMARY KEY (link_id_sha256)"},
              {"", "DROP INDEX recipient_links_by_id, recipient_links_by_recipient"},
              {"",
               "CREATE INDEX recipient_links_by_recipient ON recipient_links "
               "(recipient_key_sha256)"},
              {"",
               "ALTER TABLE linked_items ADD COLUMN item_id_sha256 bytea, "
               "ADD COLUMN link_id_sha256 bytea"},
              {"",
               "UPDATE linked_items SET item_id_sha256 = sha256(item_id), "
               "link_id_sha256 = sha256(link_id)"},
              {"",
               "ALTER TABLE linked_items ALTER COLUMN link_id_sha256 SET NOT NULL, "
               "ADD PRIMARY KEY (item_id_sha256)"},
              {"", "DROP INDEX linked_items_by_id, linked_items_active_by_link"},
              {"",
               "CREATE INDEX linked_items_active_by_link ON linked_items (link_id_sha256) "
               "WHERE active"},
              {"", "ALTER TABLE conflict_notes RENAME TO conflict_notes_by_position"},
              {"", notes_table()},
              {"", concat("INSERT INTO conflict_notes (recipient_key_sha256, recipient_key, ",
                          name_list(note), ") SELECT sha256(recipient_key), recipient_key",
                          aggregated, " FROM conflict_notes_by_position GROUP BY recipient_key")},
              {"", "DROP TABLE conflict_notes_by_position"},
          },
      // Every row of the tables keyed by a digest has its key's.
      .check = {"",
                "SELECT to_regclass('conflict_notes_by_position') IS NULL "
                "AND NOT EXISTS (SELECT 1 FROM recipients "
                "WHERE github_login_sha256 <> sha256(github_login)) "
                "AND NOT EXISTS (SELECT 1 FROM recipient_links "
                "WHERE link_id_sha256 <> sha256(link_id)) "
                "AND NOT EXISTS (SELECT 1 FROM linked_items "
                "WHERE item_id_sha256 <> sha256(item_id))"},
  };
}

// Version 4 named its feed by nothing: a position kept from another database
// read as one of this one. The identity is drawn once, from 64 of a random
// UUID's random bits (its version and variant digits left out), and kept
// with the database, so that a restart or a standby keeps it.
SchemaStep feed_identity_table() {
  return SchemaStep{
      .from = 4,
      .to = 5,
      .sql =
          {
              {"",
               "CREATE TABLE change_feed_identity (singleton boolean PRIMARY KEY DEFAULT true "
               "CHECK (singleton), identity bigint NOT NULL)"},
              {"",
               "INSERT INTO change_feed_identity (identity) SELECT ('x' || substr(u, 1, 12) || "
               "substr(u, 14, 3) || substr(u, 18, 1))::bit(64)::bigint FROM (SELECT "
               "replace(gen_random_uuid()::text, '-', '') AS u) AS drawn"},
          },
      .check = {"", "SELECT count(*) = 1 FROM change_feed_identity"},
  };
}

}  // namespace

std::vector<SchemaStep> schema_steps() {
  std::vector<SchemaStep> steps;
  steps.push_back(create_tables());
  steps.push_back(digests_and_note_rows());
  // Version 2 kept no history, version 3 no feed.
  steps.push_back(SchemaStep{
      .from = 2, .to = 3, .sql = history_schema(), .check = tables_exist({"recipient_versions"})});
  steps.push_back(SchemaStep{.from = 3,
                             .to = 4,
                             .sql = feed_schema(),
                             .check = {"", "SELECT count(*) = 1 FROM change_feed_state"}});
  steps.push_back(feed_identity_table());
  return steps;
}

}  // namespace service::pg
