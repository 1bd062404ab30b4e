// Writers of one key on many connections at once: every write is safe
// against every other, notes replaced concurrently end as one of the lists,
// whole, and a save with notes never leaves one writer's notes beside
// another's record. Readers meanwhile see only whole states. The suite every
// shared store runs on many threads (store_concurrency_contract.hpp) runs
// here on a PostgresStore of as many connections as threads. A save held by
// an erasure's transaction answers as one made after the erasure.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service/api/recipients.hpp"
#include "service/postgres/store.hpp"
#include "service/store/history.hpp"
#include "service/store/store_error.hpp"
#include "store/history_concurrency_contract.hpp"
#include "store/store_concurrency_contract.hpp"
#include "support/test_database.hpp"

namespace service {
namespace {

using pg_test::expect_ok;

constexpr int kWriters = 8;

// `writer`:`round`, the tag of one write.
std::string tag_of(int writer, int round) {
  return std::to_string(writer).append(":").append(std::to_string(round));
}

// A list of notes all tagged alike; its length depends on the tag, so a
// list cut short or pieced together from two shows.
std::vector<ConflictNote> notes_tagged(const std::string& key, int writer, int round) {
  const auto count = static_cast<std::size_t>(1 + ((writer * 7) + round) % 23);
  std::vector<ConflictNote> notes;
  notes.reserve(count);
  for (std::size_t index = 0; index < count; ++index) {
    notes.push_back({.recipient = key,
                     .field = "discord_username",
                     .provider_value = std::to_string(index),
                     .stored_value = std::nullopt,
                     .message = tag_of(writer, round)});
  }
  return notes;
}

// Whether `notes` is one whole list that notes_tagged made.
bool whole(const std::string& key, const std::vector<ConflictNote>& notes) {
  if (notes.empty()) {
    return false;
  }
  const std::string& tag = notes.front().message;
  const auto colon = tag.find(':');
  if (colon == std::string::npos) {
    return false;
  }
  return notes ==
         notes_tagged(key, std::stoi(tag.substr(0, colon)), std::stoi(tag.substr(colon + 1)));
}

TEST(PostgresConcurrency, NotesReplacedOnManyConnectionsAtOnceEndAsOneWholeList) {
  pg_test::TestSchema schema{"notes_race"};
  const std::string key = "octocat";
  auto first = schema.open();
  expect_ok(first->store_conflict_notes(key, notes_tagged(key, 0, 0)), "first notes");

  constexpr int kRounds = 40;
  std::atomic<int> errors{0};
  std::atomic<int> broken_reads{0};
  std::atomic<bool> writing{true};
  std::jthread reader{[&] {
    auto store = schema.open();
    while (writing.load()) {
      auto notes = store->load_conflict_notes(key);
      if (!notes) {
        ++errors;
        ADD_FAILURE() << "load_conflict_notes: " << notes.error();
        return;
      }
      if (!whole(key, *notes)) {
        ++broken_reads;
      }
    }
  }};
  {
    std::vector<std::jthread> writers;
    writers.reserve(kWriters);
    for (int writer = 1; writer <= kWriters; ++writer) {
      writers.emplace_back([&, writer] {
        auto store = schema.open();
        for (int round = 0; round < kRounds; ++round) {
          if (auto stored = store->store_conflict_notes(key, notes_tagged(key, writer, round));
              !stored) {
            ++errors;
            ADD_FAILURE() << "store_conflict_notes: " << stored.error();
            return;
          }
        }
      });
    }
  }
  writing = false;
  reader.join();
  EXPECT_EQ(errors.load(), 0);
  EXPECT_EQ(broken_reads.load(), 0) << "a reader saw a list empty, cut short or mixed";
  const auto last = expect_ok(first->load_conflict_notes(key), "notes");
  EXPECT_TRUE(whole(key, last));
  EXPECT_EQ(schema.sql().value("SELECT count(*) FROM conflict_notes"), "1");
}

TEST(PostgresConcurrency, SavesWithNotesOnManyConnectionsKeepEachRecordBesideItsOwnNotes) {
  pg_test::TestSchema schema{"save_notes_race"};
  const std::string key = "octocat";
  auto store = expect_ok(PostgresStore::open(schema.options(), kWriters + 1), "open");
  constexpr int kSavesEach = 20;

  std::atomic<int> errors{0};
  std::atomic<int> mismatched{0};
  std::atomic<int> observed{0};
  std::atomic<bool> writing{true};
  // The record and its notes read in one statement: the notes' tag is the
  // one the record carries.
  std::jthread observer{[&] {
    pg_test::Sql sql{schema.options().conninfo};
    while (writing.load()) {
      const auto rows = sql.run(
          "SELECT n.message[1] = r.profile_text_1 FROM recipients AS r "
          "JOIN conflict_notes AS n ON n.recipient_key = r.github_login WHERE r.github_login = $1",
          {key});
      if (!rows.empty()) {
        ++observed;
        if (rows.front().front() != "t") {
          ++mismatched;
        }
      }
    }
  }};
  {
    std::vector<std::jthread> writers;
    writers.reserve(kWriters);
    for (int writer = 0; writer < kWriters; ++writer) {
      writers.emplace_back([&, writer] {
        for (int round = 0; round < kSavesEach;) {
          auto loaded = store->load_recipient(key);
          if (!loaded) {
            ++errors;
            ADD_FAILURE() << "load: " << loaded.error();
            return;
          }
          const std::int64_t version = loaded->has_value() ? (*loaded)->record.version : 0;
          auto saved =
              store->save_recipient({.github_login = key, .profile_text_1 = tag_of(writer, round)},
                                    version, notes_tagged(key, writer, round));
          if (saved) {
            ++round;
          } else if (saved.error().code() != StoreError::Code::VersionConflict) {
            ++errors;
            ADD_FAILURE() << "save: " << saved.error();
            return;
          }
        }
      });
    }
  }
  writing = false;
  observer.join();
  EXPECT_EQ(errors.load(), 0);
  EXPECT_GT(observed.load(), 0);
  EXPECT_EQ(mismatched.load(), 0) << "a record beside another save's notes";
  const auto loaded = expect_ok(store->load_recipient(key), "load");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->record.version, kWriters * kSavesEach);
  const auto notes = expect_ok(store->load_conflict_notes(key), "notes");
  ASSERT_TRUE(whole(key, notes));
  EXPECT_EQ(notes.front().message, loaded->record.profile_text_1);
}

// First saves of one new key racing: one of them makes version 1, every
// other one is refused with that version, and no one fails.
TEST(PostgresConcurrency, FirstSavesOfOneKeyRacingGiveOneVersionOneAndConflicts) {
  pg_test::TestSchema schema{"first_race"};
  auto store = expect_ok(PostgresStore::open(schema.options(), kWriters), "open");
  constexpr int kKeys = 20;
  for (int round = 0; round < kKeys; ++round) {
    const std::string key = std::string{"new-"}.append(std::to_string(round));
    std::atomic<int> accepted{0};
    std::atomic<int> refused{0};
    {
      std::vector<std::jthread> writers;
      writers.reserve(kWriters);
      for (int writer = 0; writer < kWriters; ++writer) {
        writers.emplace_back([&, writer] {
          auto saved =
              store->save_recipient({.github_login = key, .profile_text_1 = tag_of(writer, round)},
                                    0, notes_tagged(key, writer, round));
          if (saved) {
            EXPECT_EQ(*saved, 1);
            ++accepted;
          } else if (const std::optional<VersionConflict> conflict = saved.error().conflict()) {
            EXPECT_EQ(saved.error(), StoreError::version_conflict(key, *conflict));
            EXPECT_EQ(conflict->current_version, 1);
            ++refused;
          } else {
            ADD_FAILURE() << "save: " << saved.error();
          }
        });
      }
    }
    SCOPED_TRACE(key);
    EXPECT_EQ(accepted.load(), 1);
    EXPECT_EQ(refused.load(), kWriters - 1);
    const auto loaded = expect_ok(store->load_recipient(key), "load");
    ASSERT_TRUE(loaded.has_value());
    const auto notes = expect_ok(store->load_conflict_notes(key), "notes");
    ASSERT_TRUE(whole(key, notes));
    EXPECT_EQ(notes.front().message, loaded->record.profile_text_1);
  }
}

// A save held on the row of a recipient that an erasure is deleting, let
// through once the erasure commits: the statement's snapshot still holds
// the record it quoted, the row is gone. The save answers as one made right
// after the erasure: a merge starts again at version 1, an override or a
// revert finds no recipient.
TEST(PostgresConcurrency, ASaveHeldByAnErasureAnswersAsOneAfterIt) {
  struct Case {
    ChangeKind kind;
    std::optional<std::int64_t> saved;  // absent: recipient_not_found
  };
  for (const Case& each : {Case{.kind = ChangeKind::Merge, .saved = 1},
                           Case{.kind = ChangeKind::Override, .saved = std::nullopt},
                           Case{.kind = ChangeKind::Revert, .saved = std::nullopt}}) {
    SCOPED_TRACE(change_kind_name(each.kind));
    pg_test::TestSchema schema{"held_by_erasure"};
    auto store = schema.open();
    const MergedRecipient record{.github_login = "octocat", .profile_text_1 = "before"};
    ASSERT_EQ(store->save_recipient(record, 0, std::nullopt), 1);
    ASSERT_EQ(store->save_recipient(record, 1, std::nullopt), 2);

    // The erasure, by hand, on a connection of its own: the rows deleted,
    // the transaction left open.
    pg_test::Sql eraser{pg_test::in_schema(*pg_test::shared_conninfo(), schema.name())};
    const std::string eraser_pid = eraser.value("SELECT pg_backend_pid()::text").value_or("");
    eraser.run("BEGIN");
    eraser.run("DELETE FROM recipients");
    eraser.run("DELETE FROM recipient_versions");
    eraser.run("DELETE FROM conflict_notes");

    std::optional<std::expected<std::int64_t, StoreError>> outcome;
    {
      std::jthread saver{[&] {
        MergedRecipient changed = record;
        changed.profile_text_1 = "after";
        VersionChange change{.kind = each.kind};
        change.sources.fill(FieldSource::None);
        outcome = store->save_version(std::move(changed), 2, std::nullopt, std::move(change));
      }};
      // Until the save waits for the erasure's transaction.
      while (schema.sql().value("SELECT count(*)::text FROM pg_locks WHERE NOT granted AND "
                                "locktype = 'transactionid' AND transactionid::text = "
                                "(SELECT backend_xid::text FROM pg_stat_activity WHERE pid = " +
                                eraser_pid + ")") == "0") {
        std::this_thread::yield();
      }
      eraser.run("COMMIT");
    }
    ASSERT_TRUE(outcome.has_value());
    if (each.saved) {
      ASSERT_TRUE(outcome->has_value()) << outcome->error();
      EXPECT_EQ(**outcome, *each.saved);
      const auto stored = expect_ok(store->load_recipient("octocat"), "load");
      ASSERT_TRUE(stored.has_value());
      EXPECT_EQ(stored->record.profile_text_1, "after");
      EXPECT_EQ(stored->record.version, 1);
    } else {
      ASSERT_FALSE(outcome->has_value()) << "saved as version " << **outcome;
      EXPECT_EQ(outcome->error(), recipient_not_found("octocat"));
      EXPECT_EQ(expect_ok(store->load_recipient("octocat"), "load"), std::nullopt);
    }
  }
}

// A fresh, empty PostgresStore of one connection per thread of the suite,
// in a schema the suite's stores share, emptied for each.
struct NewPostgresStore {
  // Every call is a round trip: the suite runs a quarter of its work.
  static constexpr std::size_t kWorkDivisor = 4;

  std::unique_ptr<RecipientStore> operator()() const {
    static pg_test::TestSchema schema{"shared_concurrency"};
    auto store = expect_ok(PostgresStore::open(schema.options(), support::kThreads + 1), "open");
    const std::string& name = schema.name();
    schema.sql().run("TRUNCATE " + name + ".recipients, " + name + ".recipient_links, " + name +
                     ".linked_items, " + name + ".conflict_notes, " + name + ".recipient_versions");
    return store;
  }
};

}  // namespace
}  // namespace service

namespace service::concurrency {
INSTANTIATE_TYPED_TEST_SUITE_P(PostgresShared, SharedStoreConcurrency, NewPostgresStore);
INSTANTIATE_TYPED_TEST_SUITE_P(PostgresShared, HistoryConcurrency, NewPostgresStore);
}  // namespace service::concurrency
