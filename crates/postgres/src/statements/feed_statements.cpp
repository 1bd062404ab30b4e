#include "statements/feed_statements.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "text.hpp"

namespace service::pg {
namespace {

// How long after a prune the next one may run, unless this many positions
// are due to be dropped: between prunes, entries beyond the retention stay
// readable a little longer, and a prune drops them together, not one by
// one.
constexpr std::string_view kPruneInterval = "interval '1 second'";
constexpr std::int64_t kPruneAtOnce = 100;

// The first key of the feed's advisory lock; the second is the feed
// table's oid, so that every schema has its own lock.
constexpr std::string_view kLockKey = "hashtext('service.recipient_store.change_feed')";

// The state row and what the retention (parameters $entries, $age) makes of
// it, as the CTE `plan`: last_position, pruned_through, cut (the position
// through which entries lie outside every bound set; NULL without bounds),
// due (a prune would drop something and the last one is old enough) and
// capped (the cut stops at a batch's end, more lies beyond it). A prune is
// due once a second, or as soon as kPruneAtOnce positions can be dropped.
//
// An entry lies outside the count bound when it is at least `entries`
// positions older than the newest handed out, outside the age bound when it
// is older than `age`; by age, the positions are cut at the first young
// entry, whatever older ones lie beyond it. A prune drops at most one batch
// of positions.
//
// The CTE is materialized: a page that names the plan's columns on each of
// its rows would otherwise run the search for the cut once per row.
std::string retention_plan(std::size_t entries, std::size_t age) {
  const std::string batch_end =
      concat("least(s.pruned_through + ", kFeedBatch, ", s.last_position)");
  const std::string cut =
      concat("CASE WHEN $", entries, " > 0 OR $", age, " > 0 THEN least(CASE WHEN $", entries,
             " > 0 THEN s.last_position - $", entries, " END, CASE WHEN $", age,
             " > 0 THEN coalesce((SELECT f.position - 1 FROM change_feed AS f WHERE f.position > "
             "s.pruned_through AND f.position <= ",
             batch_end, " AND f.saved_at >= now() - $", age,
             "::double precision * interval '1 second' ORDER BY f.position LIMIT 1), ", batch_end,
             ") END, s.pruned_through + ", kFeedBatch, ") END");
  return concat(
      "plan AS MATERIALIZED (SELECT s.last_position, s.pruned_through, c.cut, coalesce(c.cut > "
      "s.pruned_through AND (c.cut >= s.pruned_through + ",
      kPruneAtOnce, " OR s.pruned_at <= now() - ", kPruneInterval,
      "), false) AS due, coalesce(c.cut >= s.pruned_through + ", kFeedBatch,
      ", false) AS capped FROM (SELECT * FROM change_feed_state LIMIT 1) AS s CROSS JOIN LATERAL "
      "(SELECT ",
      cut, " AS cut) AS c)");
}

// Whether committed entries wait for a position (through the partial index).
constexpr std::string_view kUnsequenced = "EXISTS (SELECT FROM change_feed WHERE position IS NULL)";

}  // namespace

std::string feed_entry_insert(std::string_view values) {
  return concat(
      "INSERT INTO change_feed (kind, login_sha256, login, version, actor, saved_at, link_id, "
      "item_id) ",
      values);
}

std::vector<Statement> feed_schema() {
  return {
      {"",
       "CREATE TABLE change_feed (id bigserial NOT NULL, position bigint, kind text NOT NULL "
       "CHECK (kind IN ('merge', 'override', 'revert', 'erase', 'link', 'item')), "
       "login_sha256 bytea, login bytea NOT NULL, version bigint, actor bytea NOT NULL, "
       "saved_at timestamptz NOT NULL, link_id bytea, item_id bytea)"},
      {"",
       "CREATE UNIQUE INDEX change_feed_by_position ON change_feed (position) "
       "WHERE position IS NOT NULL"},
      {"", "CREATE INDEX change_feed_unsequenced ON change_feed (id) WHERE position IS NULL"},
      // The erasure withdraws the login's entries.
      {"", "CREATE INDEX change_feed_by_login ON change_feed (login_sha256)"},
      {"",
       "CREATE TABLE change_feed_state (singleton boolean PRIMARY KEY DEFAULT true CHECK "
       "(singleton), last_position bigint NOT NULL, pruned_through bigint NOT NULL, "
       "pruned_at timestamptz NOT NULL)"},
      {"",
       "INSERT INTO change_feed_state (last_position, pruned_through, pruned_at) "
       "VALUES (0, 0, '-infinity')"},
  };
}

std::string feed_lock_sql(bool shared) {
  return concat("SELECT pg_advisory_xact_lock", shared ? "_shared" : "", "(", kLockKey,
                ", 'change_feed'::regclass::oid::integer)");
}

// The batch is the array of the oldest unsequenced ids, ascending; each
// entry's position is the last one handed out plus its rank in the batch,
// found by binary search (width_bucket). The batch is read through scalar
// subqueries, not joined: the planner, whose statistics see almost no
// unsequenced entries, would otherwise pick a join whose cost grows with
// the square of the batch. The prune is gated by `due` alone, so that a
// pass that prunes nothing scans nothing, and reads one range of positions.
std::string sequence_feed_sql() {
  constexpr std::string_view ids = "(SELECT ids FROM batch)";
  return concat(
      "WITH ", retention_plan(1, 2),
      ", batch AS (SELECT ARRAY(SELECT id FROM change_feed WHERE position IS NULL ORDER BY id "
      "LIMIT ",
      kFeedBatch,
      ") AS ids), assigned AS (UPDATE change_feed AS f SET position = (SELECT last_position "
      "FROM plan) + width_bucket(f.id, ",
      ids, ") WHERE f.id = ANY (", ids,
      "::bigint[]) AND f.position IS NULL), pruned AS (DELETE FROM change_feed WHERE (SELECT due "
      "FROM plan) AND position > (SELECT pruned_through FROM plan) AND position <= (SELECT cut "
      "FROM plan)) UPDATE change_feed_state AS s SET last_position = "
      "s.last_position + cardinality(",
      ids,
      "), pruned_through = CASE WHEN plan.due THEN plan.cut ELSE s.pruned_through END, "
      "pruned_at = CASE WHEN plan.due AND NOT plan.capped THEN now() ELSE s.pruned_at END FROM "
      "plan WHERE cardinality(",
      ids, ") > 0 OR plan.due RETURNING cardinality(", ids, ") = ", kFeedBatch);
}

std::string read_feed_sql() {
  return concat("WITH ", retention_plan(3, 4), " SELECT p.last_position, p.pruned_through, p.due, ",
                kUnsequenced,
                ", e.position, e.kind, e.login, e.version, e.actor, e.saved_at, e.link_id, "
                "e.item_id FROM plan AS p LEFT JOIN LATERAL (SELECT position, kind, login, "
                "version, actor, saved_at, link_id, item_id FROM change_feed WHERE position > $1 "
                "ORDER BY position LIMIT $2) AS e ON true ORDER BY e.position");
}

std::string feed_head_sql() {
  return concat(
      "SELECT (SELECT position FROM change_feed WHERE position IS NOT NULL ORDER BY position "
      "DESC LIMIT 1), ",
      kUnsequenced);
}

}  // namespace service::pg
