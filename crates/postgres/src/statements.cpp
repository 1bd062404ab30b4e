#include "statements.hpp"

#include <string_view>

#include "record_columns.hpp"
#include "service/db/store_records.hpp"
#include "service/records/conflict_note.hpp"
#include "service/records/merged_recipient.hpp"
#include "text.hpp"

namespace service::pg {
namespace {

// A change to a stored record's fields changes the tables: it needs a new
// schema version and its migration.
static_assert(field_count<MergedRecipient> == 15 && field_count<RecipientLink> == 6 &&
                  field_count<LinkedItem> == 7 && field_count<ConflictNote> == 5,
              "a record gained or lost a field: add a schema migration");

// "a, b, c": the names, each prefixed by `qualifier`.
std::string name_list(const std::vector<Column>& columns, std::string_view qualifier = "") {
  std::string out;
  for (const auto& column : columns) {
    out += concat(out.empty() ? "" : ", ", qualifier, column.name);
  }
  return out;
}

// "a bytea NOT NULL, b bigint NOT NULL, ...".
std::string definitions(const std::vector<Column>& columns) {
  std::string out;
  for (const auto& column : columns) {
    out += concat(out.empty() ? "" : ", ", column.name, " ", column.type);
  }
  return out;
}

// "a bytea[] NOT NULL, ...": a column holding the field of many records
// (text fields only; an absent text is a NULL entry).
std::string array_definitions(const std::vector<Column>& columns) {
  std::string out;
  for (const auto& column : columns) {
    out += concat(out.empty() ? "" : ", ", column.name, " bytea[] NOT NULL");
  }
  return out;
}

// "$first, $first+1, ...": `count` parameters.
std::string placeholders(std::size_t count, std::size_t first = 1) {
  std::string out;
  for (std::size_t index = 0; index < count; ++index) {
    out += concat(index == 0 ? "" : ", ", "$", first + index);
  }
  return out;
}

// "c = EXCLUDED.c, ...": every column named.
std::string replace_all(const std::vector<Column>& columns) {
  std::string out;
  for (const auto& column : columns) {
    out += concat(out.empty() ? "" : ", ", column.name, " = EXCLUDED.", column.name);
  }
  return out;
}

// The digest column of a key column.
std::string digest_of(std::string_view column) {
  return concat(column, "_sha256");
}

// "<key>_sha256 = $1 AND <key> = $2", each name prefixed by `qualifier`.
std::string key_matches(std::string_view key, std::string_view qualifier = "") {
  return concat(qualifier, digest_of(key), " = $1 AND ", qualifier, key, " = $2");
}

// An upsert of a whole row keyed by the digest of `key` ($1), with the
// digest of `reference` ($2) beside it, then the record's fields.
std::string put_row(std::string_view table, const std::vector<Column>& columns,
                    std::string_view key, std::string_view reference) {
  return concat("INSERT INTO ", table, " (", digest_of(key), ", ", digest_of(reference), ", ",
                name_list(columns), ") VALUES (", placeholders(columns.size() + 2),
                ") ON CONFLICT (", digest_of(key), ") DO UPDATE SET ", digest_of(reference),
                " = EXCLUDED.", digest_of(reference), ", ", replace_all(columns));
}

// The notes' row: $1 the digest, $2 the key, then the field arrays from
// `first`, inserted from `source` (a FROM clause and condition, or empty).
std::string notes_upsert(const std::vector<Column>& note, std::size_t first,
                         std::string_view source) {
  return concat("INSERT INTO conflict_notes (recipient_key_sha256, recipient_key, ",
                name_list(note), ") SELECT $1, $2, ", placeholders(note.size(), first), source,
                " ON CONFLICT (recipient_key_sha256) DO UPDATE SET recipient_key = "
                "EXCLUDED.recipient_key, ",
                replace_all(note));
}

}  // namespace

Statements::Statements() {
  const auto recipient = columns_of<MergedRecipient>();
  const auto link = columns_of<RecipientLink>();
  const auto item = columns_of<LinkedItem>();
  const auto note = columns_of<ConflictNote>();

  begin = {"service_begin", "BEGIN"};
  lock_schema = {"", "SELECT pg_advisory_xact_lock(hashtext('service.recipient_store.schema'))"};
  create_version_table = {"",
                          "CREATE TABLE IF NOT EXISTS service_schema_version ("
                          "singleton boolean PRIMARY KEY DEFAULT true CHECK (singleton), "
                          "version integer NOT NULL)"};
  read_version = {"", "SELECT version::bigint FROM service_schema_version"};
  const std::string notes_table = concat(
      "CREATE TABLE conflict_notes (recipient_key_sha256 bytea PRIMARY KEY, "
      "recipient_key bytea NOT NULL, ",
      array_definitions(note), ")");
  create_schema = {
      {"", concat("CREATE TABLE recipients (github_login_sha256 bytea PRIMARY KEY, ",
                  definitions(recipient), ")")},
      {"", concat("CREATE TABLE recipient_links (link_id_sha256 bytea PRIMARY KEY, "
                  "recipient_key_sha256 bytea NOT NULL, ",
                  definitions(link), ")")},
      {"", "CREATE INDEX recipient_links_by_recipient ON recipient_links (recipient_key_sha256)"},
      {"", concat("CREATE TABLE linked_items (item_id_sha256 bytea PRIMARY KEY, "
                  "link_id_sha256 bytea NOT NULL, ",
                  definitions(item), ")")},
      {"",
       "CREATE INDEX linked_items_active_by_link ON linked_items (link_id_sha256) WHERE active"},
      {"", notes_table},
  };
  // Version 1 indexed sha256() of the keys, computed by the server on every
  // lookup, and kept a note per row.
  std::string aggregated;
  for (const auto& column : note) {
    aggregated += concat(", array_agg(", column.name, " ORDER BY position)");
  }
  upgrade_from_one = {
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
      {"", "CREATE INDEX recipient_links_by_recipient ON recipient_links (recipient_key_sha256)"},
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
       "CREATE INDEX linked_items_active_by_link ON linked_items (link_id_sha256) WHERE active"},
      {"", "ALTER TABLE conflict_notes RENAME TO conflict_notes_by_position"},
      {"", notes_table},
      {"", concat("INSERT INTO conflict_notes (recipient_key_sha256, recipient_key, ",
                  name_list(note), ") SELECT sha256(recipient_key), recipient_key", aggregated,
                  " FROM conflict_notes_by_position GROUP BY recipient_key")},
      {"", "DROP TABLE conflict_notes_by_position"},
  };
  record_version = {"",
                    "INSERT INTO service_schema_version (version) VALUES ($1::integer) "
                    "ON CONFLICT (singleton) DO UPDATE SET version = EXCLUDED.version"};
  commit = {"service_commit", "COMMIT"};
  rollback = {"", "ROLLBACK"};

  // $1 the digest, then every column but `version` from a parameter (the
  // login is $2); the quoted version follows them.
  std::string values;
  std::string updates;
  std::size_t parameter = 1;
  for (const auto& column : recipient) {
    values += ", ";
    if (column.name == "version") {
      values += "1";
      updates += ", version = stored.version + 1";
    } else {
      values += concat("$", ++parameter);
      if (column.name != "github_login") {
        updates += concat(", ", column.name, " = $", parameter);
      }
    }
  }
  const std::size_t quoted = parameter + 1;
  // An UPDATE that finds the quoted version changes the row; one that does
  // not touches nothing (no lock, no WAL, no commit to wait for). Only a
  // key that no snapshot holds is inserted; a racing first save of the same
  // key makes the insert do nothing.
  const std::string saving = concat(
      "WITH updated AS (UPDATE recipients AS stored SET ", updates.substr(2), " WHERE ",
      key_matches("github_login", "stored."), " AND stored.version = $", quoted,
      " RETURNING stored.version), inserted AS (INSERT INTO recipients (github_login_sha256, ",
      name_list(recipient), ") SELECT $1", values,
      " WHERE NOT EXISTS (SELECT FROM recipients WHERE github_login_sha256 = $1) "
      "ON CONFLICT (github_login_sha256) DO NOTHING RETURNING version), "
      "saved AS (SELECT version FROM updated UNION ALL SELECT version FROM inserted)");
  const std::string outcome =
      " SELECT (SELECT version FROM saved), (SELECT version FROM recipients WHERE "
      "github_login_sha256 = $1)";
  save = {"service_save", concat(saving, outcome)};
  save_with_notes = {
      "service_save_with_notes",
      concat(saving, ", noted AS (", notes_upsert(note, quoted + 1, " FROM saved"), ")", outcome)};
  stored_version = {"service_stored_version",
                    concat("SELECT version FROM recipients WHERE ", key_matches("github_login"))};

  // Each kind of row fills its own columns and leaves the others NULL.
  const auto nulls = [](const std::vector<Column>& columns) {
    std::string out;
    for (const auto& column : columns) {
      const std::string_view type{column.type};
      out += concat(", NULL::", type.substr(0, type.find(" NOT NULL")));
    }
    return out;
  };
  const auto qualified = [](const std::vector<Column>& columns, std::string_view qualifier) {
    return concat(", ", name_list(columns, qualifier));
  };
  // The items of all the recipient's links in one index scan over the
  // array of their digests, not one probe per link. Every branch gives each
  // column the same type (the kinds too), so that the branches are appended
  // as they are, without a projection of their own.
  load = {
      "service_load",
      concat("SELECT 0::bigint AS kind", qualified(recipient, "r."), nulls(link), nulls(item),
             " FROM recipients AS r WHERE ", key_matches("github_login", "r."),
             " UNION ALL SELECT 1::bigint", nulls(recipient), qualified(link, "link."), nulls(item),
             " FROM recipient_links AS link WHERE ", key_matches("recipient_key", "link."),
             " UNION ALL SELECT 2::bigint", nulls(recipient), nulls(link), qualified(item, "item."),
             " FROM linked_items AS item WHERE item.active AND item.link_id_sha256 = ANY "
             "(ARRAY(SELECT link_id_sha256 FROM recipient_links WHERE ",
             key_matches("recipient_key"), "))")};

  store_notes = {"service_store_notes", notes_upsert(note, 3, "")};
  load_notes = {"service_load_notes",
                concat("SELECT ", name_list(note), " FROM conflict_notes WHERE ",
                       key_matches("recipient_key"))};
  put_link = {"service_put_link", put_row("recipient_links", link, "link_id", "recipient_key")};
  put_item = {"service_put_item", put_row("linked_items", item, "item_id", "link_id")};
  remove_link = {"service_remove_link",
                 concat("DELETE FROM recipient_links WHERE ", key_matches("link_id"))};
  remove_item = {"service_remove_item",
                 concat("DELETE FROM linked_items WHERE ", key_matches("item_id"))};
  ping = {"", "SELECT 1"};
}

}  // namespace service::pg
