// The PostgreSQL store's connections: each call leases one for its own
// duration, within the lease timeout.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/postgres/store.hpp"
#include "service/store/store_error.hpp"
#include "support/test_database.hpp"

namespace service {
namespace {

using pg_test::expect_ok;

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

// Keeps every statement on the recipients' table waiting in the server, and
// so the connection of each call that runs one leased, until `release`.
class TableLock {
 public:
  explicit TableLock(pg_test::TestSchema& schema) : sql_(schema.options().conninfo) {
    sql_.run("BEGIN");
    sql_.run("LOCK TABLE recipients IN ACCESS EXCLUSIVE MODE");
  }
  void release() {
    if (held_) {
      sql_.run("COMMIT");
      held_ = false;
    }
  }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
  TableLock(TableLock&&) = delete;
  TableLock& operator=(TableLock&&) = delete;
  ~TableLock() { release(); }

 private:
  pg_test::Sql sql_;
  bool held_ = true;
};

// Each call holds one connection for its own duration: calls beyond the
// store's connections wait for one to be given back (without limit, or up
// to the lease timeout), and the statistics count both.
TEST(PostgresStore, CallsBeyondItsConnectionsWaitForOneAndAreCounted) {
  for (const auto lease_timeout :
       {std::chrono::milliseconds{0}, std::chrono::milliseconds{60'000}}) {
    SCOPED_TRACE(lease_timeout.count());
    pg_test::TestSchema schema{"pool_statistics"};
    PostgresOptions options = schema.options();
    options.lease_timeout = lease_timeout;
    options.statement_timeout = std::chrono::milliseconds{0};
    auto store = expect_ok(PostgresStore::open(options, 2), "open");
    const auto expect_statistics = [&](std::size_t leased, std::size_t waiting, const char* when) {
      const PoolStatistics now = store->pool_statistics();
      EXPECT_EQ(now.size, 2U) << when;
      EXPECT_EQ(now.leased, leased) << when;
      EXPECT_EQ(now.waiting, waiting) << when;
    };
    expect_statistics(0, 0, "fresh");

    std::atomic<int> done{0};
    std::atomic<int> failures{0};
    {
      std::vector<std::jthread> calls;  // joined after the lock is released
      TableLock lock{schema};
      const auto call = [&] {
        if (!store->load_recipient("octocat")) {
          ++failures;
        }
        ++done;
      };
      calls.emplace_back(call);
      calls.emplace_back(call);
      EXPECT_TRUE(eventually([&] { return store->pool_statistics().leased == 2; }))
          << "leased: " << store->pool_statistics().leased;
      expect_statistics(2, 0, "every connection serving a call");
      calls.emplace_back(call);
      calls.emplace_back(call);
      EXPECT_TRUE(eventually([&] { return store->pool_statistics().waiting == 2; }))
          << "waiting: " << store->pool_statistics().waiting;
      expect_statistics(2, 2, "two calls waiting");
      EXPECT_EQ(done.load(), 0);
      lock.release();
    }
    EXPECT_EQ(done.load(), 4);
    EXPECT_EQ(failures.load(), 0);
    expect_statistics(0, 0, "every call done");
  }
}

TEST(PostgresStore, ThreadsSavingThroughTheStoreLoseNoUpdate) {
  pg_test::TestSchema schema{"pool_threads"};
  auto store = schema.open(4);
  constexpr int kThreads = 8;
  constexpr int kSavesEach = 25;
  std::atomic<int> failures{0};
  {
    std::vector<std::jthread> threads;
    threads.reserve(kThreads);
    for (int index = 0; index < kThreads; ++index) {
      threads.emplace_back([&] {
        for (int done = 0; done < kSavesEach;) {
          auto loaded = store->load_recipient("octocat");
          if (!loaded) {
            ++failures;
            return;
          }
          const std::int64_t version = loaded->has_value() ? (*loaded)->record.version : 0;
          auto saved = store->save_recipient({.github_login = "octocat"}, version, std::nullopt);
          if (saved) {
            ++done;
          } else if (saved.error().code() != StoreError::Code::VersionConflict) {
            ++failures;
            return;
          }
        }
      });
    }
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(expect_ok(store->load_recipient("octocat"), "load")->record.version,
            kThreads * kSavesEach);
}

TEST(PostgresStore, NoConnectionsIsRefusedAndAnUnreachableServerIsUnavailable) {
  EXPECT_THROW((void)PostgresStore::open({}, 0), std::invalid_argument);
  const auto opened = PostgresStore::open({.conninfo = "host=/nonexistent/folder"}, 2);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().code(), StoreError::Code::Unavailable);
}

// Every call of PostgresStore leases a connection for its own duration;
// one that finds none free within the lease timeout is Unavailable without
// reaching the database, and changed nothing.
TEST(PostgresStore, ACallThatFindsNoConnectionFreeWithinTheLeaseTimeoutIsUnavailable) {
  pg_test::TestSchema schema{"lease_deadline"};
  PostgresOptions options = schema.options();
  options.lease_timeout = std::chrono::milliseconds{200};
  options.statement_timeout = std::chrono::milliseconds{0};
  auto store = expect_ok(PostgresStore::open(options, 1), "open");
  ASSERT_EQ(store->save_recipient({.github_login = "octocat"}, 0, std::nullopt), 1);

  const auto error_of = [](const auto& result) -> std::optional<StoreError> {
    if (result) {
      return std::nullopt;
    }
    return result.error();
  };
  {
    // The only connection serves a call that waits in the server.
    std::jthread holder;  // joined after the lock is released
    TableLock lock{schema};
    holder = std::jthread{[&] { (void)store->load_recipient("octocat"); }};
    ASSERT_TRUE(eventually([&] { return store->pool_statistics().leased == 1; }));
    const std::vector<std::pair<std::string, std::function<std::optional<StoreError>()>>> calls = {
        {"load_recipient", [&] { return error_of(store->load_recipient("octocat")); }},
        {"save_recipient",
         [&] {
           return error_of(
               store->save_recipient({.github_login = "octocat"}, 1, std::vector<ConflictNote>{}));
         }},
        {"store_conflict_notes",
         [&] { return error_of(store->store_conflict_notes("octocat", {})); }},
        {"load_conflict_notes", [&] { return error_of(store->load_conflict_notes("octocat")); }},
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
      EXPECT_EQ(*error, StoreError(StoreError::Code::Unavailable,
                                   "PostgreSQL store: " + name +
                                       ": no database connection free within 200 ms"));
      EXPECT_GE(took, std::chrono::milliseconds{200});
      EXPECT_LT(took, std::chrono::seconds{2});
    }
    lock.release();
  }
  // Given back, the connection serves again, and nothing had changed.
  const auto loaded = expect_ok(store->load_recipient("octocat"), "load");
  ASSERT_TRUE(loaded.has_value());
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
  schema.sql().run("UPDATE recipients SET version = 9223372036854775807");
  const auto refused =
      store->save_recipient({.github_login = "octocat"}, std::numeric_limits<std::int64_t>::max(),
                            std::vector<ConflictNote>{{.message = "m"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), version_limit_reached("octocat"));
  EXPECT_TRUE(expect_ok(store->load_conflict_notes("octocat"), "notes").empty());
}

}  // namespace
}  // namespace service
