// The pool of PostgreSQL store connections.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service/postgres.hpp"
#include "support/test_database.hpp"

namespace service {
namespace {

using pg_test::expect_ok;

TEST(PostgresPool, HandsOutEachConnectionToOneLeaseAtATime) {
  pg_test::TestSchema schema{"pool"};
  auto pool = expect_ok(PostgresPool::open(schema.options(), 3), "open");
  EXPECT_EQ(pool.size(), 3U);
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
  EXPECT_TRUE(leased.contains(&*again));
}

TEST(PostgresPool, LeaseWaitsUntilAConnectionIsGivenBack) {
  pg_test::TestSchema schema{"pool_wait"};
  auto pool = expect_ok(PostgresPool::open(schema.options(), 1), "open");
  auto held = pool.lease();
  std::atomic<bool> leased{false};
  std::jthread waiter{[&] {
    auto lease = pool.lease();
    leased = true;
  }};
  // The waiter cannot get the only connection while it is held.
  std::this_thread::sleep_for(std::chrono::milliseconds{100});
  EXPECT_FALSE(leased.load());
  {
    auto moved = std::move(held);  // a moved lease gives back once, at its end
  }
  waiter.join();
  EXPECT_TRUE(leased.load());
}

TEST(PostgresPool, ThreadsSavingThroughThePoolLoseNoUpdate) {
  pg_test::TestSchema schema{"pool_threads"};
  auto pool = expect_ok(PostgresPool::open(schema.options(), 4), "open");
  constexpr int kThreads = 8;
  constexpr int kSavesEach = 25;
  std::atomic<int> failures{0};
  {
    std::vector<std::jthread> threads;
    threads.reserve(kThreads);
    for (int index = 0; index < kThreads; ++index) {
      threads.emplace_back([&] {
        for (int done = 0; done < kSavesEach;) {
          auto lease = pool.lease();
          auto loaded = lease->load_recipient("octocat");
          if (!loaded) {
            ++failures;
            return;
          }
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
  EXPECT_EQ(expect_ok(lease->load_recipient("octocat"), "load")->record.version,
            kThreads * kSavesEach);
}

TEST(PostgresPool, ASizeOfZeroIsRefusedAndAnUnreachableServerIsUnavailable) {
  EXPECT_THROW((void)PostgresPool::open({}, 0), std::invalid_argument);
  const auto opened = PostgresPool::open({.conninfo = "host=/nonexistent/folder"}, 2);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind(), ServiceError::Kind::Unavailable);
}

}  // namespace
}  // namespace service
