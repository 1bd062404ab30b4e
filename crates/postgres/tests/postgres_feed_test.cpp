// What the PostgreSQL store's change feed promises beyond the feed contract:
// an entry whose write took its id first and committed last is still read,
// once, after the entries that committed before it (the reader never skips
// it); an entry is never read before its write commits; a write that rolls
// back leaves no entry and no hole in the positions; a database of schema 3
// is upgraded in place with its feed starting empty.
//
// A write is held inside its own transaction, after its entry is inserted
// and before its commit, by a trigger the test adds to the feed's table: it
// waits for an advisory lock that the test holds on a connection of its own.
// Every statement the store runs is its own.
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "service/postgres/store.hpp"
#include "service/store/store_error.hpp"
#include "service/store/store_operations.hpp"
#include "support/printers.hpp"
#include "support/test_database.hpp"

namespace service {
namespace {

using pg_test::expect_ok;
using pg_test::Sql;
using pg_test::TestSchema;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

MergeInput input_of(std::string login) {
  return MergeInput{.github = {.github_id = "gh", .github_login = std::move(login)},
                    .shopify_customer = {},
                    .shopify_shipment = {}};
}

// Every entry of the feed after `after`, in pages of 3.
std::vector<FeedEntry> read_all(RecipientStore& store, std::optional<FeedPosition> after = {}) {
  std::vector<FeedEntry> all;
  for (;;) {
    auto page = store.read_changes(after, 3);
    if (!page) {
      ADD_FAILURE() << "read_changes failed";
      return all;
    }
    if (page->entries.empty()) {
      return all;
    }
    all.insert(all.end(), page->entries.begin(), page->entries.end());
    after = page->next;
  }
}

std::vector<std::string> logins_of(const std::vector<FeedEntry>& entries) {
  std::vector<std::string> logins;
  logins.reserve(entries.size());
  for (const FeedEntry& entry : entries) {
    logins.push_back(entry.login);
  }
  return logins;
}

// An advisory lock key of this test process alone.
std::string hold_key() {
  return std::to_string(0x5eed'0000LL + ::getpid());
}

// Makes every write whose feed entry names `login` wait, after inserting the
// entry and before its commit, while `holder` holds the lock of hold_key().
void hold_writes_of(TestSchema& schema, const std::string& login) {
  schema.sql().run(
      "CREATE FUNCTION hold_entry() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.login = "
      "convert_to('" +
      login + "', 'UTF8') THEN PERFORM pg_advisory_xact_lock_shared(" + hold_key() +
      "); END IF; RETURN NEW; END $$");
  schema.sql().run(
      "CREATE TRIGGER hold_entry AFTER INSERT ON change_feed FOR EACH ROW EXECUTE FUNCTION "
      "hold_entry()");
}

// Waits until a write waits for the lock of hold_key(); false after 20 s.
bool wait_for_held_write(Sql& sql) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{20};
  while (std::chrono::steady_clock::now() < deadline) {
    if (sql.value("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted AND "
                  "classid = 0 AND objsubid = 1 AND objid = " +
                  hold_key() + "::bigint::oid") != "0") {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{5});
  }
  return false;
}

// A store of a few connections whose statements may wait long for the lock.
std::unique_ptr<PostgresStore> open_store(const TestSchema& schema) {
  PostgresOptions options = schema.options();
  options.statement_timeout = std::chrono::seconds{60};
  return expect_ok(PostgresStore::open(std::move(options), 4), "open");
}

TEST(PostgresFeedOrder, AnEntryThatCommitsLastIsReadAfterTheOthersThoughItsIdCameFirst) {
  TestSchema schema{"feed_order"};
  auto store = open_store(schema);
  hold_writes_of(schema, "slow");
  Sql holder{schema.options().conninfo};
  holder.run("SELECT pg_advisory_lock(" + hold_key() + ")");

  // The slow save takes the first id, then waits before its commit.
  std::optional<std::expected<SavedMerge, StoreError>> slow;
  std::jthread slow_writer{[&] { slow = merge_and_save(*store, input_of("slow")); }};
  ASSERT_TRUE(wait_for_held_write(schema.sql())) << "the slow save never reached its entry";

  // The fast save takes the next id and commits first.
  ASSERT_TRUE(merge_and_save(*store, input_of("fast")).has_value());
  EXPECT_EQ(schema.sql().value("SELECT string_agg(id::text, ',') FROM change_feed"), "2");

  // A reader between the commits sees the committed entry only: never the
  // slow one before it commits, whose record is not there either.
  const std::vector<FeedEntry> before = read_all(*store);
  ASSERT_THAT(logins_of(before), ElementsAre("fast"));
  const FeedPosition fast = before.front().position;
  EXPECT_EQ(expect_ok(store->feed_head(), "feed_head"), fast);
  EXPECT_THAT(read_all(*store, fast), IsEmpty());
  EXPECT_FALSE(expect_ok(store->load_recipient("slow"), "load").has_value());

  holder.run("SELECT pg_advisory_unlock(" + hold_key() + ")");
  slow_writer.join();
  ASSERT_TRUE(slow.has_value() && slow->has_value()) << "the slow save failed";
  EXPECT_EQ(schema.sql().value("SELECT id FROM change_feed WHERE login = convert_to('slow', "
                               "'UTF8')"),
            "1");

  // The reader at the fast entry's position reads the slow one next, once;
  // from the start, both come in the order of their commits.
  const std::vector<FeedEntry> after = read_all(*store, fast);
  ASSERT_THAT(logins_of(after), ElementsAre("slow"));
  EXPECT_GT(after.front().position, fast);
  EXPECT_EQ(after.front().version, 1);
  EXPECT_EQ(expect_ok(store->feed_head(), "feed_head"), after.front().position);
  EXPECT_THAT(logins_of(read_all(*store)), ElementsAre("fast", "slow"));
  EXPECT_THAT(read_all(*store, after.front().position), IsEmpty());
}

// The same race for the writes the feed records beside saves: a link that
// takes its id first and commits last, and an erasure that commits between.
TEST(PostgresFeedOrder, LinkAndEraseEntriesCommittingOutOfIdOrderAreReadOnce) {
  TestSchema schema{"feed_order_kinds"};
  auto store = open_store(schema);
  ASSERT_TRUE(merge_and_save(*store, input_of("gone")).has_value());
  hold_writes_of(schema, "slow");
  Sql holder{schema.options().conninfo};
  holder.run("SELECT pg_advisory_lock(" + hold_key() + ")");
  const FeedPosition start = expect_ok(store->feed_head(), "feed_head");

  std::optional<std::expected<void, StoreError>> linked;
  std::jthread slow_writer{[&] {
    linked =
        store->put_link({.link_id = "l1", .recipient_key = "slow"}, WriteContext{.actor = "w"});
  }};
  ASSERT_TRUE(wait_for_held_write(schema.sql()));
  ASSERT_TRUE(store->erase_recipient("gone", 1, WriteContext{.actor = "admin"}).has_value());
  const std::vector<FeedEntry> between = read_all(*store, start);
  ASSERT_EQ(between.size(), 1U);
  EXPECT_EQ(between.front().kind, FeedEntryKind::Erase);

  holder.run("SELECT pg_advisory_unlock(" + hold_key() + ")");
  slow_writer.join();
  ASSERT_TRUE(linked.has_value() && linked->has_value());
  const std::vector<FeedEntry> after = read_all(*store, between.front().position);
  ASSERT_EQ(after.size(), 1U);
  EXPECT_EQ(after.front().kind, FeedEntryKind::Link);
  EXPECT_EQ(after.front().link_id, "l1");
  EXPECT_EQ(after.front().login, "slow");
}

TEST(PostgresFeedRollback, AWriteThatRollsBackLeavesNoEntryAndNoHoleInThePositions) {
  TestSchema schema{"feed_rollback"};
  auto store = open_store(schema);
  // The test's trigger refuses the entries of one login: the whole write
  // fails in its transaction, after its entry was inserted.
  schema.sql().run(
      "CREATE FUNCTION refuse_entry() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.login "
      "= convert_to('doomed', 'UTF8') THEN RAISE EXCEPTION 'refused by the test'; END IF; "
      "RETURN NEW; END $$");
  schema.sql().run(
      "CREATE TRIGGER refuse_entry AFTER INSERT ON change_feed FOR EACH ROW EXECUTE FUNCTION "
      "refuse_entry()");

  EXPECT_FALSE(merge_and_save(*store, input_of("doomed")).has_value());
  EXPECT_FALSE(store->put_link({.link_id = "l1", .recipient_key = "doomed"}).has_value());
  ASSERT_TRUE(merge_and_save(*store, input_of("alive")).has_value());
  ASSERT_TRUE(store->put_link({.link_id = "l2", .recipient_key = "alive"}).has_value());

  const std::vector<FeedEntry> all = read_all(*store);
  EXPECT_THAT(logins_of(all), ElementsAre("alive", "alive"));
  EXPECT_EQ(schema.sql().value("SELECT count(*) FROM change_feed"), "2");
  EXPECT_FALSE(expect_ok(store->load_recipient("doomed"), "load").has_value());
  EXPECT_EQ(schema.sql().value("SELECT count(*) FROM recipient_links"), "1");
  // The failed writes took ids; the positions are dense all the same.
  ASSERT_EQ(all.size(), 2U);
  EXPECT_EQ(all[0].position, 1U);
  EXPECT_EQ(all[1].position, 2U);
  EXPECT_EQ(schema.sql().value("SELECT min(id) FROM change_feed"), "3");
}

}  // namespace
}  // namespace service
