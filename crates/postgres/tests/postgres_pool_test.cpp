// The pool of PostgreSQL store connections, and the shared store that
// leases them.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/postgres.hpp"
#include "support/test_database.hpp"

namespace service {
namespace {

using pg_test::expect_ok;

// All three leases are alive at the same moment, so a pool that lent one connection twice would
// yield fewer than three different repository addresses.
TEST(PostgresPool, HandsOutEachConnectionToOneLeaseAtATime) {
  pg_test::TestSchema schema{"pool"};
  auto pool = expect_ok(PostgresPool::open(schema.options(), 3), "open");
  EXPECT_EQ(pool.size(), 3U);
  // The addresses outlive the leases but are used just for comparison, not dereferenced. A set
  // drops duplicates, so its size is the number of distinct connections.
  std::set<const PostgresRepository*> leased;
  {
    auto first = pool.lease();
    auto second = pool.lease();
    auto third = pool.lease();
    leased = {&*first, &*second, &*third};
    expect_ok(first->ping(), "ping");
  }
  EXPECT_EQ(leased.size(), 3U);
  // Given back: leasing again finds them free.
  auto again = pool.lease();
  // Which of the three comes back is left open. It must be one of them, since the pool keeps its
  // connections and does not open a fresh one for a new lease.
  EXPECT_TRUE(leased.contains(&*again));
}

// A pool of one makes the wait certain: while this thread holds the connection, lease() in the
// other thread has nothing to return.
TEST(PostgresPool, LeaseWaitsUntilAConnectionIsGivenBack) {
  pg_test::TestSchema schema{"pool_wait"};
  auto pool = expect_ok(PostgresPool::open(schema.options(), 1), "open");
  auto held = pool.lease();
  // Written by the waiter and read here while that thread may still run, hence atomic. It is
  // declared before the thread, which captures it by reference, so it is destroyed after the
  // thread is joined.
  std::atomic<bool> leased{false};
  std::jthread waiter{[&] {
    auto lease = pool.lease();
    leased = true;
  }};
  // The waiter cannot get the only connection while it is held.
  std::this_thread::sleep_for(std::chrono::milliseconds{100});
  // The sleep gives a wrong lease() time to return. On a slow machine the waiter may not have
  // started yet, and the flag is still false then, so timing cannot cause a false failure.
  EXPECT_FALSE(leased.load());
  {
    // The end of this block gives the connection back, although held itself stays in scope until
    // the test ends. Its destructor then runs on a moved-from lease.
    auto moved = std::move(held);  // a moved lease gives back once, at its end
  }
  // join() returns only after lease() has returned in the waiter, so the flag read next is final.
  waiter.join();
  EXPECT_TRUE(leased.load());
}

// Polls `done` for up to 10 s; whether it came true.
bool eventually(const std::function<bool()>& done) {
  // The sleeps make up the limit: 1000 tries of 10 ms are 10 s, to which the time spent in done()
  // is added. The call after the loop catches a condition that came true during the last sleep.
  for (int tries = 0; tries < 1000; ++tries) {
    if (done()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
  }
  return done();
}

// Follows the counts through idle, partly leased, fully leased with two waiters, idle again, and a
// moved lease, always against a pool of two.
TEST(PostgresPool, StatisticsCountTheLeasesHeldAndTheThreadsWaiting) {
  pg_test::TestSchema schema{"pool_statistics"};
  auto pool = expect_ok(PostgresPool::open(schema.options(), 2), "open");
  // The expectations sit on the same lines for each call, so the text in when is what tells the
  // steps apart in a failure.
  const auto expect_statistics = [&](std::size_t leased, std::size_t waiting, const char* when) {
    const PoolStatistics now = pool.statistics();
    EXPECT_EQ(now.size, 2U) << when;
    EXPECT_EQ(now.leased, leased) << when;
    EXPECT_EQ(now.waiting, waiting) << when;
  };
  expect_statistics(0, 0, "fresh");
  // Wrapped in optional so that reset() can end the lease at a chosen point, while the waiting
  // threads are still in scope.
  std::optional<PostgresPool::Lease> first{pool.lease()};
  expect_statistics(1, 0, "one leased");
  std::optional<PostgresPool::Lease> second{pool.lease()};
  expect_statistics(2, 0, "all leased");
  {
    // One thread waits in lease(), one in try_lease(); both get a connection
    // once the two held are given back.
    std::jthread waits{[&] { auto lease = pool.lease(); }};
    // The returned lease is a temporary that dies at the end of the statement, so the connection
    // goes back at once.
    std::jthread tries{[&] { (void)pool.try_lease("statistics test"); }};
    // Both threads must be seen waiting before the resets, or one could find a free connection and
    // not be counted. EXPECT is used because leaving the block early would join the threads while
    // both connections are still held.
    EXPECT_TRUE(eventually([&] { return pool.statistics().waiting == 2; }))
        << "waiting: " << pool.statistics().waiting;
    EXPECT_EQ(pool.statistics().leased, 2U);
    first.reset();
    second.reset();
  }
  // The end of the block joined both threads, so their leases have ended and the counts are
  // settled.
  expect_statistics(0, 0, "every lease given back");
  auto moved = pool.lease();
  // The moved-from lease is still in scope at the count, so an accounting by objects and not by
  // connections would show 2.
  auto taken = std::move(moved);  // a moved lease counts once
  expect_statistics(1, 0, "a moved lease");
}

// Each thread loads the record, then saves quoting the version it read. A save between the two
// steps makes that quote stale and the save is refused, so the final version equals the accepted
// saves exactly when none overwrote another unnoticed.
TEST(PostgresPool, ThreadsSavingThroughThePoolLoseNoUpdate) {
  pg_test::TestSchema schema{"pool_threads"};
  auto pool = expect_ok(PostgresPool::open(schema.options(), 4), "open");
  // Twice as many threads as connections, so the threads contend for leases as well as for the
  // record.
  constexpr int kThreads = 8;
  constexpr int kSavesEach = 25;
  std::atomic<int> failures{0};
  {
    // The threads are joined when this vector leaves the block, so the failure count and final
    // record are read after the last save.
    std::vector<std::jthread> threads;
    threads.reserve(kThreads);
    for (int index = 0; index < kThreads; ++index) {
      threads.emplace_back([&] {
        // The counter advances only on an accepted save; a version conflict runs the body again
        // with a fresh load.
        for (int done = 0; done < kSavesEach;) {
          // One lease covers both the load and the save, and ends with each round, so waiting
          // threads get their turn between rounds.
          auto lease = pool.lease();
          auto loaded = lease->load_recipient("octocat");
          if (!loaded) {
            ++failures;
            return;
          }
          // With no record yet, 0 is quoted. If several threads do so at once, the first creates
          // version 1 and the others meet a conflict and reload.
          const std::int64_t version = loaded->has_value() ? (*loaded)->record.version : 0;
          auto saved = lease->save_recipient({.github_login = "octocat"}, version);
          if (saved) {
            ++done;
          } else if (std::holds_alternative<ServiceError>(saved.error())) {
            ++failures;
            return;
          }
        }
      });
    }
  }
  EXPECT_EQ(failures.load(), 0);
  auto lease = pool.lease();
  // 8 threads with 25 accepted saves each give version 200.
  EXPECT_EQ(expect_ok(lease->load_recipient("octocat"), "load")->record.version,
            kThreads * kSavesEach);
}

// The two failures arrive differently: a size of zero is thrown as an exception, a server that
// cannot be reached is returned in the expected.
TEST(PostgresPool, ASizeOfZeroIsRefusedAndAnUnreachableServerIsUnavailable) {
  EXPECT_THROW((void)PostgresPool::open({}, 0), std::invalid_argument);
  // A host that begins with a slash is a Unix socket directory to PostgreSQL clients, so this
  // fails without touching the network.
  const auto opened = PostgresPool::open({.conninfo = "host=/nonexistent/folder"}, 2);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind(), ServiceError::Kind::Unavailable);
}

// Every call of PostgresStore leases a connection for its own duration;
// one that finds none free within the lease timeout is Unavailable without
// reaching the database, and changed nothing.
TEST(PostgresStore, ACallThatFindsNoConnectionFreeWithinTheLeaseTimeoutIsUnavailable) {
  pg_test::TestSchema schema{"lease_deadline"};
  PostgresOptions options = schema.options();
  // Short enough to wait out once for each call in the list below, and the number that the error
  // messages must quote.
  options.lease_timeout = std::chrono::milliseconds{200};
  // With a single connection, one lease held by the test starves each call of the store.
  auto store = expect_ok(PostgresStore::open(options, 1), "open");
  ASSERT_EQ(store->save_recipient({.github_login = "octocat"}, 0, std::nullopt), 1);

  // Brings results with different error types to one form: nullopt for success, otherwise the
  // ServiceError. A version conflict would make std::get throw and so fail the test.
  const auto error_of = [](const auto& result) -> std::optional<ServiceError> {
    if (result) {
      return std::nullopt;
    }
    // Must be decided at compile time, because std::get does not compile for an error that is a
    // plain ServiceError and not a variant.
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(result.error())>, SaveError>) {
      return std::get<ServiceError>(result.error());
    } else {
      return result.error();
    }
  };
  {
    auto held = store->pool().lease();
    // The calls are stored as functions so that each one starts inside the timed part of the loop.
    // The name beside it is also the operation named in the expected message.
    const std::vector<std::pair<std::string, std::function<std::optional<ServiceError>()>>> calls =
        {
            {"load_recipient", [&] { return error_of(store->load_recipient("octocat")); }},
            {"save_recipient",
             [&] {
               // Quotes version 1, the one stored, so the save would be accepted if it reached the
               // database and would show up later as version 2.
               return error_of(store->save_recipient({.github_login = "octocat"}, 1,
                                                     std::vector<ConflictNote>{}));
             }},
            {"store_conflict_notes",
             [&] { return error_of(store->store_conflict_notes("octocat", {})); }},
            {"load_conflict_notes",
             [&] { return error_of(store->load_conflict_notes("octocat")); }},
            {"put_link", [&] { return error_of(store->put_link({.link_id = "l1"})); }},
            {"put_item", [&] { return error_of(store->put_item({.item_id = "i1"})); }},
            {"remove_link", [&] { return error_of(store->remove_link("l1")); }},
            {"remove_item", [&] { return error_of(store->remove_item("i1")); }},
            {"ping", [&] { return error_of(store->ping()); }},
        };
    for (const auto& [name, call] : calls) {
      SCOPED_TRACE(name);
      const auto started = std::chrono::steady_clock::now();
      const auto error = call();
      const auto took = std::chrono::steady_clock::now() - started;
      ASSERT_TRUE(error.has_value());
      EXPECT_EQ(*error, ServiceError(ServiceError::Kind::Unavailable,
                                     "PostgreSQL store: " + name +
                                         ": no database connection free within 200 ms"));
      // The lower bound shows that the call waited out the timeout and did not give up at once.
      // The upper bound leaves room for a loaded machine.
      EXPECT_GE(took, std::chrono::milliseconds{200});
      EXPECT_LT(took, std::chrono::seconds{2});
    }
    // The pool itself reports the same limit when it is asked directly, without a store call
    // around it.
    const auto lease = store->pool().try_lease("lease");
    ASSERT_FALSE(lease.has_value());
    EXPECT_THAT(lease.error().message(), ::testing::HasSubstr("within 200 ms"));
  }
  // Given back, the connection serves again, and nothing had changed.
  const auto loaded = expect_ok(store->load_recipient("octocat"), "load");
  ASSERT_TRUE(loaded.has_value());
  // Version 1 means that the starved save, which quoted the right version, left no trace.
  EXPECT_EQ(loaded->record.version, 1);
  EXPECT_TRUE(expect_ok(store->load_conflict_notes("octocat"), "notes").empty());
  EXPECT_EQ(store->save_recipient({.github_login = "octocat"}, 1, std::nullopt), 2);
}

// A stored version of INT64_MAX is the library's version-limit error through
// the shared store, not an exception.
TEST(PostgresStore, RaisingINT64MaxIsTheVersionLimitError) {
  pg_test::TestSchema schema{"store_limit"};
  auto store = expect_ok(PostgresStore::open(schema.options(), 2), "open");
  ASSERT_EQ(store->save_recipient({.github_login = "octocat"}, 0, std::nullopt), 1);
  // Set by SQL because no test could save that often. The table holds a single row, so no WHERE is
  // needed.
  schema.sql().run("UPDATE recipients SET version = 9223372036854775807");
  const auto refused =
      store->save_recipient({.github_login = "octocat"}, std::numeric_limits<std::int64_t>::max(),
                            std::vector<ConflictNote>{{.message = "m"}});
  ASSERT_FALSE(refused.has_value());
  // The quoted version matches the stored one, so the refusal comes from the increment and not
  // from a conflict.
  EXPECT_EQ(refused.error(), SaveError{version_limit_reached("octocat")});
  // The note passed with the refused save must not be stored without its record.
  EXPECT_TRUE(expect_ok(store->load_conflict_notes("octocat"), "notes").empty());
}

}  // namespace
}  // namespace service
