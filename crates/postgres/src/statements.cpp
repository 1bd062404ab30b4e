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
// schema version and its migration in `create_schema`.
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

// "$first, $first+1, ...": `count` parameters.
std::string placeholders(std::size_t count, std::size_t first = 1) {
  std::string out;
  for (std::size_t index = 0; index < count; ++index) {
    out += concat(index == 0 ? "" : ", ", "$", first + index);
  }
  return out;
}

// "c = EXCLUDED.c, ...": every column but `key`.
std::string replace_all_but(const std::vector<Column>& columns, std::string_view key) {
  std::string out;
  for (const auto& column : columns) {
    if (column.name != key) {
      out += concat(out.empty() ? "" : ", ", column.name, " = EXCLUDED.", column.name);
    }
  }
  return out;
}

// "sha256(k) = sha256($n) AND k = $n": a key matched through its index.
std::string key_matches(std::string_view column, std::string_view value) {
  return concat("sha256(", column, ") = sha256(", value, ") AND ", column, " = ", value);
}

// An upsert of a whole row keyed by `key`.
std::string put_row(std::string_view table, const std::vector<Column>& columns,
                    std::string_view key) {
  return concat("INSERT INTO ", table, " AS stored (", name_list(columns), ") VALUES (",
                placeholders(columns.size()), ") ON CONFLICT ((sha256(", key, "))) DO UPDATE SET ",
                replace_all_but(columns, key), " WHERE stored.", key, " = EXCLUDED.", key);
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
  create_schema = {
      {"", concat("CREATE TABLE recipients (", definitions(recipient), ")")},
      {"", "CREATE UNIQUE INDEX recipients_by_key ON recipients (sha256(github_login))"},
      {"", concat("CREATE TABLE recipient_links (", definitions(link), ")")},
      {"", "CREATE UNIQUE INDEX recipient_links_by_id ON recipient_links (sha256(link_id))"},
      {"", "CREATE INDEX recipient_links_by_recipient ON recipient_links (sha256(recipient_key))"},
      {"", concat("CREATE TABLE linked_items (", definitions(item), ")")},
      {"", "CREATE UNIQUE INDEX linked_items_by_id ON linked_items (sha256(item_id))"},
      {"",
       "CREATE INDEX linked_items_active_by_link ON linked_items (sha256(link_id)) WHERE active"},
      {"", concat("CREATE TABLE conflict_notes (recipient_key bytea NOT NULL, "
                  "position bigint NOT NULL, ",
                  definitions(note), ")")},
      {"",
       "CREATE UNIQUE INDEX conflict_notes_by_key ON conflict_notes "
       "(sha256(recipient_key), position)"},
  };
  record_version = {"",
                    "INSERT INTO service_schema_version (version) VALUES ($1::integer) "
                    "ON CONFLICT (singleton) DO UPDATE SET version = EXCLUDED.version"};
  commit = {"service_commit", "COMMIT"};
  rollback = {"", "ROLLBACK"};

  // Every column but `version` comes from a parameter; the quoted version
  // is the last one.
  std::string values;
  std::string updates;
  std::size_t parameter = 0;
  for (const auto& column : recipient) {
    values += values.empty() ? "" : ", ";
    if (column.name == "version") {
      values += "1";
      updates += ", version = stored.version + 1";
    } else {
      values += concat("$", ++parameter);
      if (column.name != "github_login") {
        updates += concat(", ", column.name, " = EXCLUDED.", column.name);
      }
    }
  }
  save = {"service_save",
          concat("WITH saved AS (INSERT INTO recipients AS stored (", name_list(recipient),
                 ") VALUES (", values, ") ON CONFLICT ((sha256(github_login))) DO UPDATE SET ",
                 updates.substr(2),
                 " WHERE stored.github_login = EXCLUDED.github_login AND stored.version = $",
                 parameter + 1,
                 " RETURNING version) SELECT (SELECT version FROM saved), "
                 "(SELECT version FROM recipients WHERE ",
                 key_matches("github_login", "$1"), ")")};
  stored_version = {"service_stored_version", concat("SELECT version FROM recipients WHERE ",
                                                     key_matches("github_login", "$1"))};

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
  load = {"service_load",
          concat("SELECT 0::bigint AS kind", qualified(recipient, "r."), nulls(link), nulls(item),
                 " FROM recipients AS r WHERE ", key_matches("r.github_login", "$1"),
                 " UNION ALL SELECT 1", nulls(recipient), qualified(link, "link."), nulls(item),
                 " FROM recipient_links AS link WHERE ", key_matches("link.recipient_key", "$1"),
                 " UNION ALL SELECT 2", nulls(recipient), nulls(link), qualified(item, "item."),
                 " FROM recipient_links AS link JOIN linked_items AS item ON ",
                 key_matches("item.link_id", "link.link_id"), " AND item.active WHERE ",
                 key_matches("link.recipient_key", "$1"))};

  delete_notes = {"service_delete_notes",
                  concat("DELETE FROM conflict_notes WHERE ", key_matches("recipient_key", "$1"))};
  insert_notes = {"service_insert_notes",
                  concat("INSERT INTO conflict_notes (recipient_key, position, ", name_list(note),
                         ") SELECT $1, note.position, ", name_list(note, "note."), " FROM unnest(",
                         placeholders(note.size(), 2), ") WITH ORDINALITY AS note(",
                         name_list(note), ", position)")};
  load_notes = {"service_load_notes",
                concat("SELECT ", name_list(note), " FROM conflict_notes WHERE ",
                       key_matches("recipient_key", "$1"), " ORDER BY position")};
  put_link = {"service_put_link", put_row("recipient_links", link, "link_id")};
  put_item = {"service_put_item", put_row("linked_items", item, "item_id")};
  remove_link = {"service_remove_link",
                 concat("DELETE FROM recipient_links WHERE ", key_matches("link_id", "$1"))};
  remove_item = {"service_remove_item",
                 concat("DELETE FROM linked_items WHERE ", key_matches("item_id", "$1"))};
  ping = {"", "SELECT 1"};
}

}  // namespace service::pg
