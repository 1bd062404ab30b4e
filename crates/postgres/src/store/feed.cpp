// The change feed operations of PostgresStore: reading a page and the
// head, each after a sequencer pass when committed entries wait for
// positions (see feed_statements.hpp for the mechanism), the passes of the
// process shared among its calls (see shared_passes.hpp).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/binary_codec.hpp"
#include "service/postgres/store.hpp"
#include "service/store/change_feed.hpp"
#include "statements/statements.hpp"
#include "store/pool.hpp"
#include "store/session.hpp"

namespace service {
namespace {

using pg::session_detail::time_of;

// The most sequencer passes one read runs: a pass numbers a batch, so more
// than one is needed only behind a backlog, and a read under a stream of
// new entries must end.
constexpr int kMostPasses = 4;

std::int64_t to_int64(std::uint64_t value) {
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}

std::int64_t seconds_of(const FeedRetention& retention) {
  return std::max<std::int64_t>(retention.age.count(), 0);
}

// The feed's state and a page, as read_feed_sql gives them.
struct ReadFeed {
  FeedPosition last_position = 0;
  FeedPosition pruned_through = 0;
  bool prune_due = false;
  bool unsequenced = false;
  std::vector<FeedEntry> entries;
};

FeedPosition position_of(const PGresult* rows, int row, int column) {
  const std::int64_t position = pg::read_int64(rows, row, column);
  if (position < 0) {
    throw pg::DecodeError("PostgreSQL store: a feed position below 0");
  }
  return static_cast<FeedPosition>(position);
}

ReadFeed read_page(const PGresult* rows) {
  if (PQntuples(rows) < 1) {
    throw pg::DecodeError("PostgreSQL store: the feed's state is missing");
  }
  ReadFeed read{
      .last_position = position_of(rows, 0, 0),
      .pruned_through = position_of(rows, 0, 1),
      .prune_due = pg::read_bool(rows, 0, 2),
      .unsequenced = pg::read_bool(rows, 0, 3),
      .entries = {},
  };
  for (int row = 0; row < PQntuples(rows); ++row) {
    if (pg::is_null(rows, row, 4)) {
      continue;  // the state's row without an entry
    }
    const auto kind = parse_feed_entry_kind(pg::read_bytes(rows, row, 5));
    if (!kind) {
      throw pg::DecodeError("PostgreSQL store: a feed entry of an unknown kind");
    }
    FeedEntry& entry = read.entries.emplace_back();
    entry.position = position_of(rows, row, 4);
    entry.kind = *kind;
    entry.login = pg::read_bytes(rows, row, 6);
    if (!pg::is_null(rows, row, 7)) {
      entry.version = pg::read_int64(rows, row, 7);
    }
    entry.actor = pg::read_bytes(rows, row, 8);
    entry.saved_at = time_of(pg::read_int64(rows, row, 9));
    entry.link_id = pg::read_optional_bytes(rows, row, 10);
    entry.item_id = pg::read_optional_bytes(rows, row, 11);
  }
  return read;
}

// The sequencer pass's result: whether it left a backlog behind.
bool backlog_of(const PGresult* rows) {
  return PQntuples(rows) == 1 && pg::read_bool(rows, 0, 0);
}

// One sequencer pass, on a session of its own: whether it left entries
// without positions behind.
pg::SharedPasses::Outcome sequencer_pass(pg::Pool& pool, std::string_view operation) {
  auto lease = pool.try_lease(operation);
  if (!lease) {
    return std::unexpected(std::move(lease.error()));
  }
  pg::Session& session = **lease;
  pg::Params retention;
  retention.add_int64(static_cast<std::int64_t>(session.retention.entries));
  retention.add_int64(seconds_of(session.retention));
  const pg::Statements& statements = session.statements;
  const std::array pass{pg::Query{&statements.begin}, pg::Query{&statements.lock_feed},
                        pg::Query{&statements.sequence_feed, &retention},
                        pg::Query{&statements.commit}};
  return session.run(
      pass, operation,
      [](std::vector<pg::Result>& results) { return backlog_of(results[2].get()); },
      pg::Session::Change::none);
}

}  // namespace

std::expected<FeedPage, StoreError> PostgresStore::read_changes(std::optional<FeedPosition> after,
                                                                std::size_t limit) {
  constexpr std::string_view operation = "read_changes";
  const std::size_t most = std::min(limit, feed_page_limit);
  // Whether the last pass left entries without positions behind.
  bool backlog = false;
  for (int passes = 0;; ++passes) {
    // The pass is shared with the calls waiting for one, and waited for
    // without a session: the reads of the process queue no session on the
    // feed's lock.
    if (passes > 0) {
      auto pass = pool_->passes().after_a_pass([&] { return sequencer_pass(*pool_, operation); });
      if (!pass) {
        return std::unexpected(std::move(pass.error()));
      }
      backlog = *pass;
    }
    auto lease = pool_->try_lease(operation);
    if (!lease) {
      return std::unexpected(std::move(lease.error()));
    }
    pg::Session& session = **lease;
    pg::Params page;
    page.add_int64(to_int64(after.value_or(0)));
    page.add_int64(static_cast<std::int64_t>(most));
    page.add_int64(static_cast<std::int64_t>(session.retention.entries));
    page.add_int64(seconds_of(session.retention));
    const std::array read_only{pg::Query{&session.statements.read_feed, &page}};
    auto done = session.run(
        read_only, operation,
        [](std::vector<pg::Result>& results) { return read_page(results[0].get()); },
        pg::Session::Change::none);
    if (!done) {
      return std::unexpected(std::move(done.error()));
    }
    ReadFeed& read = *done;
    if (after && *after > read.last_position) {
      return std::unexpected(StoreError::position_ahead(*after, read.last_position));
    }
    if (after && *after < read.pruned_through) {
      return std::unexpected(StoreError::position_expired(*after, read.pruned_through));
    }
    // A short page ends at the newest committed entry only once every
    // committed entry has a position; after a pass, only its backlog is
    // still owed (entries that committed since may wait for the next read).
    const bool short_page = read.entries.size() < most;
    const bool owed = passes == 0 ? read.unsequenced : backlog;
    if (((short_page && owed) || read.prune_due) && passes + 1 < kMostPasses) {
      continue;
    }
    FeedPage out;
    out.next =
        read.entries.empty() ? after.value_or(read.pruned_through) : read.entries.back().position;
    out.entries = std::move(read.entries);
    return out;
  }
}

std::expected<FeedPosition, StoreError> PostgresStore::feed_head() {
  constexpr std::string_view operation = "feed_head";
  // The newest position, and whether entries wait for one.
  struct Head {
    FeedPosition newest = 0;
    bool unsequenced = false;
  };
  const auto read_head = [&]() -> std::expected<Head, StoreError> {
    auto lease = pool_->try_lease(operation);
    if (!lease) {
      return std::unexpected(std::move(lease.error()));
    }
    pg::Session& session = **lease;
    const std::array head_only{pg::Query{&session.statements.feed_head}};
    return session.run(
        head_only, operation,
        [](std::vector<pg::Result>& results) {
          const PGresult* row = results[0].get();
          if (PQntuples(row) != 1) {
            throw pg::DecodeError("PostgreSQL store: the feed's head is missing");
          }
          return Head{.newest = pg::is_null(row, 0, 0) ? 0 : position_of(row, 0, 0),
                      .unsequenced = pg::read_bool(row, 0, 1)};
        },
        pg::Session::Change::none);
  };
  auto head = read_head();
  if (head && head->unsequenced) {
    auto pass = pool_->passes().after_a_pass([&] { return sequencer_pass(*pool_, operation); });
    if (!pass) {
      return std::unexpected(std::move(pass.error()));
    }
    head = read_head();
  }
  if (!head) {
    return std::unexpected(std::move(head.error()));
  }
  return head->newest;
}

}  // namespace service
