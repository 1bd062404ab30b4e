#include "statements/statements.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "codec/record_columns.hpp"
#include "service/db/store_records.hpp"
#include "service/records/conflict_note.hpp"
#include "service/records/merged_recipient.hpp"
#include "statements/feed_statements.hpp"
#include "statements/history_statements.hpp"
#include "statements/sql_text.hpp"
#include "text.hpp"

namespace service::pg {
namespace {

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
  record_version = {"",
                    "INSERT INTO service_schema_version (version) VALUES ($1::integer) "
                    "ON CONFLICT (singleton) DO UPDATE SET version = EXCLUDED.version"};
  commit = {"service_commit", "COMMIT"};
  rollback = {"", "ROLLBACK"};
  read_feed_identity = {"", "SELECT identity FROM change_feed_identity"};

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
