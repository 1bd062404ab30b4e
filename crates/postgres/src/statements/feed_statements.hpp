#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "connection/connection.hpp"

// The statements of the change feed (schema version 4).
//
// change_feed holds one row per accepted write: id (from a sequence, in
// insertion order), position (NULL until the sequencer gives it one), kind
// ('merge', 'override', 'revert', 'erase', 'link' or 'item'), login and
// login_sha256 (the recipient written; for a link or item entry whose
// recipient is not known, '' and NULL), version (of a save only), actor,
// saved_at (the write's transaction time, the version's own for a save),
// link_id and item_id (of a link or an item entry only). Every write
// statement inserts its entry in its own transaction, with no position.
//
// Positions are given only to committed entries, by the sequencer: a short
// transaction that takes the feed's advisory lock and then, in a statement
// of its own (whose snapshot, taken after the lock, sees the previous
// sequencer's commit), numbers the unsequenced entries it sees in id order
// after the last position handed out, kept in change_feed_state. An entry
// that commits late is numbered by a later pass, after every position
// handed out before: a reader that has read up to a position never misses
// an entry below it. An erasure deletes the login's entries and so holds
// the lock shared for its transaction, never beside a sequencer pass (whose
// updates and prunes would otherwise deadlock with its deletes).
//
// change_feed_state, one row: last_position (the newest position handed
// out; never lowered, whatever is deleted), pruned_through (every position
// up to it may have been dropped by the retention) and pruned_at (the time
// of the last prune).
namespace service::pg {

// The most entries one sequencer pass numbers, and the most positions one
// prune drops.
inline constexpr std::int64_t kFeedBatch = 10'000;

// The columns an entry is inserted with, in the order of `feed_entry_insert`.
[[nodiscard]] std::string feed_entry_insert(std::string_view values);

// The statements that add the feed's tables to a schema of version 3.
[[nodiscard]] std::vector<Statement> feed_schema();

// The feed's advisory lock for the rest of the transaction: exclusive for
// the sequencer, shared for an erasure.
[[nodiscard]] std::string feed_lock_sql(bool shared);

// One sequencer pass, to run after the exclusive lock in its transaction:
// $1 the retention's entries (0: no bound by count), $2 its age in seconds
// (0: no bound by age). Numbers up to kFeedBatch unsequenced entries and
// prunes what lies outside the retention when a prune is due (once a
// second, or as soon as 100 positions can be dropped). One row when
// it changed anything: whether it left unsequenced entries behind (it
// numbered a whole batch). No row when there was nothing to do.
[[nodiscard]] std::string sequence_feed_sql();

// A page of the feed: $1 the position after which to read, $2 the most
// entries, $3 and $4 the retention as for the sequencer. One row per entry
// in position order, or one row of NULL entry columns; every row starts
// with the state: last_position, pruned_through, whether a prune is due,
// whether committed entries wait for a position. Then the entry: position,
// kind, login, version, actor, saved_at, link_id, item_id.
[[nodiscard]] std::string read_feed_sql();

// One row: the newest position kept (NULL when none), and whether committed
// entries wait for a position.
[[nodiscard]] std::string feed_head_sql();

}  // namespace service::pg
