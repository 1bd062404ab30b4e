#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "connection.hpp"

namespace service::pg {

// The schema version this library writes and reads.
inline constexpr int kSchemaVersion = 1;

// The store's tables, one row per record and one column per field (see
// record_columns.hpp):
//   recipients       a MergedRecipient per github_login
//   recipient_links  a RecipientLink per link_id
//   linked_items     a LinkedItem per item_id
//   conflict_notes   the notes of a recipient key, numbered by position
//   service_schema_version  one row: the version of this schema
// Keys are bytea of any length; each is indexed by its SHA-256 (a btree
// entry cannot hold a long key), and every lookup compares the key itself
// as well.
// The kinds of the rows of a load, and where their columns start.
inline constexpr std::int64_t kRecordRow = 0;
inline constexpr std::int64_t kLinkRow = 1;
inline constexpr std::int64_t kItemRow = 2;
inline constexpr int kLoadRecordColumn = 1;

struct Statements {
  Statements();

  // Schema: run in one transaction under an advisory lock.
  Statement begin;
  Statement lock_schema;
  Statement create_version_table;
  Statement read_version;
  std::vector<Statement> create_schema;  // from nothing to kSchemaVersion
  Statement record_version;              // $1: the version
  Statement commit;
  Statement rollback;

  // save: $1.. the record's fields but its version, then the quoted
  // version. One row: the new version (NULL when refused) and the version
  // the statement's snapshot holds under the key (NULL when none).
  Statement save;
  // The version stored under the key $1 now (a fresh snapshot).
  Statement stored_version;
  // load, one statement and so one snapshot: $1 the key. Each row is
  // (kind, record columns, link columns, item columns): kind 0 the record,
  // 1 a link, 2 an item, the columns of the other kinds NULL; in no order
  // (the reader sorts: a sort of these wide rows costs the server more).
  Statement load;
  // Notes, replaced by both in one transaction: $1 the key, and for the
  // insert one bytea[] per note field.
  Statement delete_notes;
  Statement insert_notes;
  Statement load_notes;
  Statement put_link;
  Statement put_item;
  Statement remove_link;
  Statement remove_item;
  Statement ping;
};

}  // namespace service::pg
