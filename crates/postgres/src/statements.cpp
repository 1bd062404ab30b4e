#include "statements.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "feed_statements.hpp"
#include "history_statements.hpp"
#include "record_columns.hpp"
#include "service/db/store_records.hpp"
#include "service/records/conflict_note.hpp"
#include "service/records/merged_recipient.hpp"
#include "sql_text.hpp"
#include "text.hpp"

namespace service::pg {
namespace {

// A change to a stored record's fields changes the tables: it needs a new
// schema version and its migration.
static_assert(field_count<MergedRecipient> == 15 && field_count<RecipientLink> == 6 &&
                  field_count<LinkedItem> == 7 && field_count<ConflictNote> == 5,
              "a record gained or lost a field: add a schema migration");

// An upsert of a whole row keyed by the digest of `key` ($1), with the
// digest of `reference` ($2) beside it, then the record's fields.
std::string put_row(std::string_view table, const std::vector<Column>& columns,
                    std::string_view key, std::string_view reference) {
  return concat("INSERT INTO ", table, " (", digest_of(key), ", ", digest_of(reference), ", ",
                name_list(columns), ") VALUES (", placeholders(columns.size() + 2),
                ") ON CONFLICT (", digest_of(key), ") DO UPDATE SET ", digest_of(reference),
                " = EXCLUDED.", digest_of(reference), ", ", replace_all(columns));
}

// The parameter of the column `name` of a row `put_row` writes.
std::string parameter_of(const std::vector<Column>& columns, std::string_view name) {
  for (std::size_t index = 0; index < columns.size(); ++index) {
    if (columns[index].name == name) {
      return concat("$", index + 3);
    }
  }
  return "NULL";  // every caller names a column of the record
}

// The parameter of the actor after the fields of a row `put_row` writes.
std::string actor_after(const std::vector<Column>& columns) {
  return concat("$", columns.size() + 3);
}

// The recipient of the link `link_id` names as the feed records it, the
// link joined as `l`: its key and digest, or '' and NULL when not stored.
constexpr std::string_view kLinkRecipient = "l.recipient_key_sha256, coalesce(l.recipient_key, '')";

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
  // Version 2 kept no history, version 3 no feed.
  upgrade_from_two = history_schema();
  upgrade_from_three = feed_schema();
  for (const auto* step : {&upgrade_from_two, &upgrade_from_three}) {
    for (const auto& statement : *step) {
      create_schema.push_back(statement);
    }
  }
  record_version = {"",
                    "INSERT INTO service_schema_version (version) VALUES ($1::integer) "
                    "ON CONFLICT (singleton) DO UPDATE SET version = EXCLUDED.version"};
  commit = {"service_commit", "COMMIT"};
  rollback = {"", "ROLLBACK"};

  save = {"service_save", save_sql(false)};
  save_with_notes = {"service_save_with_notes", save_sql(true)};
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
  // A link's entry names the recipient written; an item's, the recipient of
  // its link as the statement's snapshot holds it.
  put_link = {
      "service_put_link",
      concat("WITH kept AS (", put_row("recipient_links", link, "link_id", "recipient_key"),
             " RETURNING 1) ",
             feed_entry_insert(concat("SELECT 'link', $2, ", parameter_of(link, "recipient_key"),
                                      ", NULL, ", actor_after(link), ", now(), ",
                                      parameter_of(link, "link_id"), ", NULL FROM kept")))};
  put_item = {
      "service_put_item",
      concat(
          "WITH kept AS (", put_row("linked_items", item, "item_id", "link_id"), " RETURNING 1) ",
          feed_entry_insert(concat("SELECT 'item', ", kLinkRecipient, ", NULL, ", actor_after(item),
                                   ", now(), NULL, ", parameter_of(item, "item_id"),
                                   " FROM kept LEFT JOIN recipient_links AS l ON "
                                   "l.link_id_sha256 = $2 AND l.link_id = ",
                                   parameter_of(item, "link_id"))))};
  remove_link = {
      "service_remove_link",
      concat("WITH removed AS (DELETE FROM recipient_links WHERE ", key_matches("link_id"),
             " RETURNING recipient_key_sha256, recipient_key, link_id), fed AS (",
             feed_entry_insert("SELECT 'link', recipient_key_sha256, recipient_key, NULL, $3, "
                               "now(), link_id, NULL FROM removed"),
             ") SELECT count(*) FROM removed")};
  remove_item = {
      "service_remove_item",
      concat("WITH removed AS (DELETE FROM linked_items WHERE ", key_matches("item_id"),
             " RETURNING link_id_sha256, link_id, item_id), fed AS (",
             feed_entry_insert(concat("SELECT 'item', ", kLinkRecipient,
                                      ", NULL, $3, now(), NULL, removed.item_id FROM removed LEFT "
                                      "JOIN recipient_links AS l ON l.link_id_sha256 = "
                                      "removed.link_id_sha256 AND l.link_id = removed.link_id")),
             ") SELECT count(*) FROM removed")};
  list_versions = {"service_list_versions", list_versions_sql()};
  load_version = {"service_load_version", load_version_sql()};
  erase = {"service_erase", erase_sql()};
  lock_feed = {"service_lock_feed", feed_lock_sql(false)};
  lock_feed_shared = {"service_lock_feed_shared", feed_lock_sql(true)};
  sequence_feed = {"service_sequence_feed", sequence_feed_sql()};
  read_feed = {"service_read_feed", read_feed_sql()};
  feed_head = {"service_feed_head", feed_head_sql()};
  ping = {"", "SELECT 1"};
}

}  // namespace service::pg
