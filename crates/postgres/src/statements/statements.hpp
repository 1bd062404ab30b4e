#pragma once

#include <cstdint>

#include "connection/connection.hpp"

namespace service::pg {

// The store's tables, one row per record and one column per field (see
// record_columns.hpp), each keyed by the SHA-256 digest of its key, which
// the client computes and the row keeps (a btree entry cannot hold a key of
// any length; its digest it can):
//   recipients       a MergedRecipient per github_login
//   recipient_links  a RecipientLink per link_id, with the digest of its
//                    recipient_key
//   linked_items     a LinkedItem per item_id, with the digest of its link_id
//   conflict_notes   the notes of a recipient key in one row, one array
//                    column per note field, in the notes' order
//   recipient_versions  every kept version of a recipient (see
//                    history_statements.hpp)
//   change_feed, change_feed_state  an entry per accepted write, and the
//                    positions handed out (see feed_statements.hpp)
//   change_feed_identity  one row: the feed's identity, drawn at random
//                    when the table was made
//   service_schema_version  one row: the version of this schema
// Every lookup compares the key itself as well as its digest.
// The kinds of the rows of a load, and where their columns start.
inline constexpr std::int64_t kRecordRow = 0;
inline constexpr std::int64_t kLinkRow = 1;
inline constexpr std::int64_t kItemRow = 2;
inline constexpr int kLoadRecordColumn = 1;

// Parameters of the statements by key: $1 the key's digest, $2 the key.
struct Statements {
  Statements();

  // Schema: run in one transaction under an advisory lock, around the
  // steps of schema_steps.hpp.
  Statement begin;
  Statement lock_schema;
  Statement create_version_table;
  Statement read_version;
  Statement record_version;  // $1: the version
  Statement commit;
  Statement rollback;
  // The feed's identity (one bigint).
  Statement read_feed_identity;

  // save and save_with_notes: see save_sql; the notes are replaced only
  // when the record is saved, in the same statement, and the version is
  // kept in the history in that statement too.
  Statement save;
  Statement save_with_notes;
  // The version stored under the key now (a fresh snapshot).
  Statement stored_version;
  // load, one statement and so one snapshot. Each row is (kind, record
  // columns, link columns, item columns): kind 0 the record, 1 a link, 2 an
  // item, the columns of the other kinds NULL; in no order (the reader
  // sorts: a sort of these wide rows costs the server more).
  Statement load;
  // Notes: $1, $2, then one bytea[] per note field; one upsert of one row,
  // so writers racing on a key queue on that row and the last one's list
  // is kept whole.
  Statement store_notes;
  Statement load_notes;
  // put_link: $1 the digest of link_id, $2 that of recipient_key, then the
  // link's fields, then the actor; put_item: $1 the digest of item_id, $2
  // that of link_id, then the item's fields, then the actor. Each keeps its
  // feed entry in the same statement.
  Statement put_link;
  Statement put_item;
  // $1, $2 the key, $3 the actor; one row: how many rows were removed (an
  // entry of the feed is kept for each).
  Statement remove_link;
  Statement remove_item;
  // The history: see history_statements.hpp.
  Statement list_versions;
  Statement load_version;
  // The erasure, in a transaction that holds the feed's lock shared
  // (lock_feed_shared) before it: $1, $2 the key, $3 the quoted version,
  // $4 the actor.
  Statement erase;
  // The feed: see feed_statements.hpp.
  Statement lock_feed;
  Statement lock_feed_shared;
  Statement sequence_feed;
  Statement read_feed;
  Statement feed_head;
  Statement ping;
};

}  // namespace service::pg
