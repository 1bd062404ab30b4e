// The PostgreSQL store when its server crashes or stops: acknowledged writes
// survive, an interrupted write is wholly there or wholly absent, every call
// meanwhile is Unavailable in bounded time, and the same store object works
// again once the server is back. Each test runs a server of its own.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include "service/postgres/store.hpp"
#include "service/store/store_error.hpp"
#include "service/store/store_operations.hpp"
#include "support/test_database.hpp"
#include "support/test_server.hpp"

namespace service {
namespace {

using pg_test::expect_ok;
using ::testing::HasSubstr;
using ::testing::SizeIs;

// `tag` followed by `number` in decimal ("v3", "g12").
std::string tagged(std::string_view tag, std::int64_t number) {
  return std::string{tag}.append(std::to_string(number));
}

// A record whose text names its version, so a reader can tell a record
// and its version apart from a version raised over an older record.
MergedRecipient record_at(const std::string& key, std::int64_t version) {
  return MergedRecipient{.github_login = key,
                         .profile_text_1 = tagged("v", version),
                         .profile_list_1 = std::vector<std::string>(50, tagged("v", version))};
}

// A list of notes all of one generation.
std::vector<ConflictNote> notes_of(const std::string& key, int generation, int count = 300) {
  return std::vector<ConflictNote>(
      static_cast<std::size_t>(count),
      ConflictNote{.recipient = key, .field = "f", .message = tagged("g", generation)});
}

TEST(PostgresFaults, AcknowledgedWritesSurviveKill9AndAnInterruptedOneIsWholeOrAbsent) {
  pg_test::PrivateServer server;
  const PostgresOptions options{.conninfo = server.conninfo(),
                                .connect_timeout = std::chrono::milliseconds{2000},
                                .statement_timeout = std::chrono::milliseconds{2000}};
  auto store = expect_ok(PostgresStore::open(options, 1), "open");

  // Acknowledged before the crash, each with its version.
  std::map<std::string, std::int64_t> acknowledged;
  for (int index = 0; index < 10; ++index) {
    const std::string key = tagged("quiet", index);
    for (std::int64_t version = 1; version <= 3; ++version) {
      ASSERT_EQ(store->save_recipient(record_at(key, version), version - 1, std::nullopt), version);
    }
    acknowledged[key] = 3;
  }
  expect_ok(store->store_conflict_notes("quiet0", notes_of("quiet0", 1)), "notes");

  // A writer busy saving and replacing notes when the server dies.
  std::atomic<std::int64_t> last_version{0};
  std::atomic<int> last_generation{0};
  std::atomic<bool> failed{false};
  std::jthread writer{[&] {
    auto own = PostgresStore::open(options, 1);
    if (!own) {
      failed = true;
      return;
    }
    for (std::int64_t version = 1;; ++version) {
      if (!(*own)->save_recipient(record_at("busy", version), version - 1, std::nullopt)) {
        return;
      }
      last_version = version;
      if (!(*own)->store_conflict_notes("busy", notes_of("busy", static_cast<int>(version)))) {
        return;
      }
      last_generation = static_cast<int>(version);
    }
  }};
  while (last_generation.load() < 20 && !failed.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds{5});
  }
  server.kill9();
  writer.join();
  ASSERT_FALSE(failed.load());
  server.restart();

  // The same store object, connecting again by itself.
  for (const auto& [key, version] : acknowledged) {
    SCOPED_TRACE(key);
    const auto loaded = expect_ok(store->load_recipient(key), "load");
    ASSERT_TRUE(loaded.has_value());
    auto expected = record_at(key, version);
    expected.version = version;
    EXPECT_EQ(loaded->record, expected);
  }
  EXPECT_EQ(expect_ok(store->load_conflict_notes("quiet0"), "notes"), notes_of("quiet0", 1));

  const auto busy = expect_ok(store->load_recipient("busy"), "load");
  ASSERT_TRUE(busy.has_value());
  const std::int64_t version = busy->record.version;
  EXPECT_TRUE(version == last_version || version == last_version + 1)
      << version << " after " << last_version << " acknowledged";
  auto expected = record_at("busy", version);
  expected.version = version;
  EXPECT_EQ(busy->record, expected) << "a version raised over another record";

  const auto notes = expect_ok(store->load_conflict_notes("busy"), "notes");
  ASSERT_FALSE(notes.empty());
  const std::string generation = notes.front().message;
  EXPECT_TRUE(generation == tagged("g", last_generation.load()) ||
              generation == tagged("g", last_generation.load() + 1))
      << generation << " after g" << last_generation << " acknowledged";
  EXPECT_EQ(notes, notes_of("busy", std::stoi(generation.substr(1)))) << "half-replaced notes";
}

TEST(PostgresFaults, WhileTheServerIsDownEveryCallIsUnavailableAndAfterwardsTheStoreWorks) {
  pg_test::PrivateServer server;
  const PostgresOptions options{.conninfo = server.conninfo(),
                                .connect_timeout = std::chrono::milliseconds{1000},
                                .statement_timeout = std::chrono::milliseconds{1000}};
  auto store = expect_ok(PostgresStore::open(options, 1), "open");
  ASSERT_EQ(store->save_recipient(record_at("octocat", 1), 0, std::nullopt), 1);
  server.halt();

  const auto error_of = [](const auto& result) {
    return result ? std::nullopt : std::optional<StoreError>{result.error()};
  };
  const std::vector<std::pair<const char*, std::function<std::optional<StoreError>()>>> calls = {
      {"save_recipient",
       [&] { return error_of(store->save_recipient(record_at("octocat", 2), 1, std::nullopt)); }},
      {"save_recipients",
       [&] { return error_of(store->save_recipients({{record_at("x", 1), 0}})); }},
      {"store_conflict_notes",
       [&] { return error_of(store->store_conflict_notes("octocat", notes_of("octocat", 1))); }},
      {"load_recipient", [&] { return error_of(store->load_recipient("octocat")); }},
      {"load_conflict_notes", [&] { return error_of(store->load_conflict_notes("octocat")); }},
      {"put_link", [&] { return error_of(store->put_link({.link_id = "l1"})); }},
      {"put_item", [&] { return error_of(store->put_item({.item_id = "i1"})); }},
      {"remove_link", [&] { return error_of(store->remove_link("l1")); }},
      {"remove_item", [&] { return error_of(store->remove_item("i1")); }},
      {"ping", [&] { return error_of(store->ping()); }},
      {"get_recipient_snapshot",
       [&] { return error_of(get_recipient_snapshot(*store, "octocat")); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    const auto started = std::chrono::steady_clock::now();
    const auto error = call();
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(error.has_value());
    // Unavailable, not OutcomeUnknown: nothing reached a server.
    EXPECT_EQ(error->code(), StoreError::Code::Unavailable) << *error;
    EXPECT_THAT(error->message(), HasSubstr("PostgreSQL store: "));
    // Within the timeouts, not hung.
    EXPECT_LT(took, std::chrono::seconds{5});
  }

  server.restart();
  expect_ok(store->ping(), "ping");
  EXPECT_EQ(store->save_recipient(record_at("octocat", 2), 1, std::nullopt), 2);
  expect_ok(store->put_link({.link_id = "l1", .recipient_key = "octocat"}), "put_link");
  const auto loaded = expect_ok(store->load_recipient("octocat"), "load");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->record.profile_text_1, "v2");
  EXPECT_THAT(loaded->links, SizeIs(1));
  EXPECT_TRUE(expect_ok(store->remove_link("l1"), "remove_link"));
}

// `options` whose connections name themselves `name` to the server, so that
// a test can find the store's own backend.
PostgresOptions named(PostgresOptions options, const std::string& name) {
  options.conninfo.append(" application_name=").append(name);
  return options;
}

// The process ids of the backends serving connections named `name`.
std::vector<std::string> backends_of(pg_test::Sql& sql, const std::string& name) {
  std::vector<std::string> pids;
  for (const auto& row :
       sql.run("SELECT pid FROM pg_stat_activity WHERE application_name = $1", {name})) {
    pids.push_back(row.front().value_or(""));
  }
  return pids;
}

// Ends the backends of connections named `name` and waits until they are
// gone, so that their termination has reached the clients.
void terminate_backends(pg_test::Sql& sql, const std::string& name) {
  sql.run("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = $1",
          {name});
  for (int wait = 0; wait < 200 && !backends_of(sql, name).empty(); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
  }
  ASSERT_THAT(backends_of(sql, name), SizeIs(0));
}

// The error of a call; absent when it succeeded.
template <typename Result>
std::optional<StoreError> write_error(const Result& result) {
  if (result) {
    return std::nullopt;
  }
  return result.error();
}

// A server restarted with `pg_ctl restart -m fast` ends every session with a
// termination message while the store sits idle; a backend ended by
// pg_terminate_backend does the same. Nothing was sent on those
// connections, so the first write of each store object goes out on a fresh
// one and succeeds: no needless "may or may not have been applied".
TEST(PostgresFaults, TheFirstWriteAfterAFastRestartOrAnEndedSessionSucceeds) {
  pg_test::PrivateServer server;
  const PostgresOptions options{.conninfo = server.conninfo(),
                                .connect_timeout = std::chrono::milliseconds{2000},
                                .statement_timeout = std::chrono::milliseconds{2000}};
  const auto writes =
      std::vector<std::pair<const char*, std::function<std::optional<StoreError>(PostgresStore&)>>>{
          {"save_recipient",
           [](PostgresStore& store) {
             return write_error(store.save_recipient(record_at("octocat", 2), 1, std::nullopt));
           }},
          {"save_recipient with notes",
           [](PostgresStore& store) {
             return write_error(
                 store.save_recipient(record_at("hubot", 2), 1, notes_of("hubot", 2, 3)));
           }},
          {"save_recipients",
           [](PostgresStore& store) {
             return write_error(store.save_recipients({{record_at("batch", 1), 0}}));
           }},
          {"store_conflict_notes",
           [](PostgresStore& store) {
             return write_error(store.store_conflict_notes("octocat", notes_of("octocat", 1)));
           }},
          {"put_link",
           [](PostgresStore& store) {
             return write_error(store.put_link({.link_id = "l1", .recipient_key = "octocat"}));
           }},
          {"put_item",
           [](PostgresStore& store) { return write_error(store.put_item({.item_id = "i1"})); }},
          {"remove_link",
           [](PostgresStore& store) { return write_error(store.remove_link("l0")); }},
          {"remove_item",
           [](PostgresStore& store) { return write_error(store.remove_item("i0")); }},
      };
  // One idle store object per write, each connected before the restart.
  std::vector<std::unique_ptr<PostgresStore>> stores;
  stores.reserve(writes.size());
  for (std::size_t index = 0; index < writes.size(); ++index) {
    stores.push_back(expect_ok(PostgresStore::open(options, 1), "open"));
  }
  ASSERT_EQ(stores.front()->save_recipient(record_at("octocat", 1), 0, std::nullopt), 1);
  ASSERT_EQ(stores.front()->save_recipient(record_at("hubot", 1), 0, std::nullopt), 1);
  for (auto& store : stores) {
    expect_ok(store->ping(), "ping");
  }

  server.halt();
  server.restart();
  for (std::size_t index = 0; index < writes.size(); ++index) {
    SCOPED_TRACE(writes[index].first);
    const auto error = writes[index].second(*stores[index]);
    EXPECT_FALSE(error.has_value()) << *error;
  }

  // A session the server ended while the store sat idle.
  const std::string name = "ended_session";
  auto store = expect_ok(PostgresStore::open(named(options, name), 1), "open");
  pg_test::Sql sql{server.conninfo()};
  ASSERT_THAT(backends_of(sql, name), SizeIs(1));
  for (std::int64_t version = 3; version <= 5; ++version) {
    SCOPED_TRACE(version);
    terminate_backends(sql, name);
    const auto error = write_error(
        store->save_recipient(record_at("octocat", version), version - 1, std::nullopt));
    EXPECT_FALSE(error.has_value()) << *error;
  }
}

// A refusal checks the version without locking or changing the row: it
// writes no WAL (no version kept, no row removed) and so has no commit to
// wait for.
TEST(PostgresFaults, ARefusedSaveWritesNoWal) {
  pg_test::PrivateServer server;
  pg_test::Sql sql{server.conninfo()};
  // Nothing of the server's own in the window measured.
  sql.run("ALTER SYSTEM SET autovacuum = off");
  sql.run("SELECT pg_reload_conf()");
  auto store = expect_ok(PostgresStore::open({.conninfo = server.conninfo()}, 1), "open");
  ASSERT_EQ(store->save_recipient(record_at("octocat", 1), 0, std::nullopt), 1);
  ASSERT_EQ(store->save_recipient(record_at("octocat", 2), 1, std::nullopt), 2);
  expect_ok(store->store_conflict_notes("octocat", notes_of("octocat", 1, 3)), "notes");

  // Saves with and without notes, a stale revert and a stale erasure, in
  // turn: none of them keeps a version or removes anything.
  const auto refuse = [&](int index) {
    const std::int64_t quoted = index % 2 == 0 ? 1 : 3;
    const StoreError conflict = StoreError::version_conflict(
        "octocat", VersionConflict{.expected_version = quoted, .current_version = 2});
    switch (index % 4) {
      case 0:
        return store->save_recipient(record_at("octocat", 9), quoted, std::nullopt) ==
               std::unexpected(conflict);
      case 1:
        return store->save_recipient(record_at("octocat", 9), quoted, notes_of("octocat", 9)) ==
               std::unexpected(conflict);
      case 2:
        return store->save_version(record_at("octocat", 9), quoted, std::nullopt,
                                   VersionChange{.kind = ChangeKind::Revert}) ==
               std::unexpected(conflict);
      default: return store->erase_recipient("octocat", quoted) == std::unexpected(conflict);
    }
  };
  ASSERT_TRUE(refuse(0) && refuse(1) && refuse(2) && refuse(3));  // statements prepared
  // The server logs a snapshot of its running transactions now and then; a
  // window that holds one is measured again. A refusal that writes shows in
  // every window.
  std::vector<std::string> windows;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto before = sql.value("SELECT pg_current_wal_insert_lsn()");
    for (int index = 0; index < 100; ++index) {
      ASSERT_TRUE(refuse(index)) << "save " << index << " was not refused";
    }
    const auto after = sql.value("SELECT pg_current_wal_insert_lsn()");
    if (before == after) {
      windows.clear();
      break;
    }
    windows.push_back(before.value_or("") + " -> " + after.value_or(""));
  }
  EXPECT_THAT(windows, SizeIs(0)) << "100 refused writes wrote WAL in every window measured";

  const auto loaded = expect_ok(store->load_recipient("octocat"), "load");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->record.version, 2);
  EXPECT_EQ(loaded->record.profile_text_1, "v2");
  EXPECT_EQ(expect_ok(store->load_conflict_notes("octocat"), "notes"), notes_of("octocat", 1, 3));
  EXPECT_EQ(sql.value("SELECT count(*) FROM recipient_versions"), "2");
}

// Stops a process with SIGSTOP for its lifetime; SIGCONT at the end.
class Frozen {
 public:
  explicit Frozen(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
  Frozen(const Frozen&) = delete;
  Frozen& operator=(const Frozen&) = delete;
  Frozen(Frozen&&) = delete;
  Frozen& operator=(Frozen&&) = delete;
  ~Frozen() { thaw(); }
  void thaw() noexcept { ::kill(pid_, SIGCONT); }

 private:
  pid_t pid_;
};

// A server that stops answering without closing the connection (its
// backend frozen with SIGSTOP) costs a call the statement timeout plus the
// client's grace, then Unavailable; a write that went out is reported as of
// unknown outcome, a read is not. Without a bound the call would wait until
// the backend runs again.
TEST(PostgresFaults, ABackendThatStopsAnsweringIsUnavailableWithinTheStatementTimeout) {
  pg_test::PrivateServer server;
  constexpr std::chrono::milliseconds kTimeout{1000};
  // The statement timeout plus the client's half-second grace, and a margin.
  constexpr auto kBound = kTimeout + std::chrono::milliseconds{500} + std::chrono::seconds{2};
  const std::string name = "frozen_backend";
  const PostgresOptions options = named(
      {.conninfo = server.conninfo(), .connect_timeout = kTimeout, .statement_timeout = kTimeout},
      name);
  auto store = expect_ok(PostgresStore::open(options, 1), "open");
  ASSERT_EQ(store->save_recipient(record_at("octocat", 1), 0, std::nullopt), 1);
  pg_test::Sql sql{server.conninfo()};

  const std::vector<std::pair<const char*, std::function<std::optional<StoreError>()>>> calls = {
      {"load_recipient", [&] { return write_error(store->load_recipient("octocat")); }},
      {"save_recipient",
       [&] {
         return write_error(store->save_recipient(record_at("octocat", 2), 1, notes_of("x", 2, 2)));
       }},
  };
  for (const auto& [call_name, call] : calls) {
    SCOPED_TRACE(call_name);
    expect_ok(store->ping(), "ping");  // connected, so the backend below is the store's
    const auto pids = backends_of(sql, name);
    ASSERT_THAT(pids, SizeIs(1));
    Frozen frozen{static_cast<pid_t>(std::stol(pids.front()))};
    const auto started = std::chrono::steady_clock::now();
    auto pending = std::async(std::launch::async, call);
    if (pending.wait_for(kBound) != std::future_status::ready) {
      frozen.thaw();  // lets the call end, so that the test can
      ADD_FAILURE() << "no answer within " << kBound.count() << " ms: the call waits without limit";
      (void)pending.get();
      continue;
    }
    const auto took = std::chrono::steady_clock::now() - started;
    const auto error = pending.get();
    ASSERT_TRUE(error.has_value()) << "a frozen backend answered";
    EXPECT_EQ(error->code(), std::string_view{call_name} == "save_recipient"
                                 ? StoreError::Code::OutcomeUnknown
                                 : StoreError::Code::Unavailable)
        << *error;
    EXPECT_THAT(error->message(), HasSubstr("no answer from the server within 1500 ms"));
    EXPECT_GE(took, kTimeout);
  }
  // Thawed, the server serves the same store object again; the save cut off
  // was applied at most once.
  const auto loaded = expect_ok(store->load_recipient("octocat"), "load");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(loaded->record.version == 1 || loaded->record.version == 2) << loaded->record.version;
  EXPECT_EQ(loaded->record.profile_text_1, tagged("v", loaded->record.version));
}

// A save whose connection breaks after it went out may have been applied:
// the caller hears Unavailable with an unknown outcome and reloads. It is
// never sent again by itself: a resent write could apply twice, or answer
// a success that is not the caller's.
TEST(PostgresFaults, ASaveCutOffAfterItWentOutIsOfUnknownOutcomeAndNotSentAgain) {
  pg_test::PrivateServer server;
  const std::string name = "cut_save";
  const PostgresOptions options = named({.conninfo = server.conninfo()}, name);
  auto store = expect_ok(PostgresStore::open(options, 1), "open");
  ASSERT_EQ(store->save_recipient(record_at("octocat", 1), 0, std::nullopt), 1);

  // The row held by another transaction, so the save waits on the server.
  pg_test::Sql holder{server.conninfo()};
  holder.run("BEGIN");
  holder.run("SELECT version FROM recipients FOR UPDATE");
  auto pending = std::async(std::launch::async, [&] {
    return write_error(store->save_recipient(record_at("octocat", 2), 1, notes_of("octocat", 2)));
  });
  pg_test::Sql sql{server.conninfo()};
  for (int wait = 0; wait < 500; ++wait) {
    if (sql.value("SELECT count(*) FROM pg_stat_activity WHERE application_name = $1 AND "
                  "wait_event_type = 'Lock'",
                  {name}) == "1") {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
  }
  terminate_backends(sql, name);
  // A save sent again would wait for the row: let it go after a while, so
  // that the test ends either way.
  const bool answered = pending.wait_for(std::chrono::seconds{3}) == std::future_status::ready;
  holder.run("COMMIT");
  const auto error = pending.get();
  EXPECT_TRUE(answered) << "the save was sent again and waited for the row";
  ASSERT_TRUE(error.has_value()) << "the cut-off save reported success";
  EXPECT_EQ(error->code(), StoreError::Code::OutcomeUnknown) << *error;
  EXPECT_THAT(error->message(), HasSubstr("may or may not have been applied"));

  const auto loaded = expect_ok(store->load_recipient("octocat"), "load");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_LE(loaded->record.version, 2) << "applied more than once";
  EXPECT_EQ(loaded->record.profile_text_1, tagged("v", loaded->record.version));
}

// A commit waits for a synchronous standby that never confirms it, and is
// cancelled (by an operator, a pooler, or a statement timeout that covers an
// explicit COMMIT): the server, which committed locally, answers with a
// warning and success. The store does not take that for a success: a
// failover to a standby would lose the write.
TEST(PostgresFaults, ACommitNoSynchronousStandbyConfirmedIsOfUnknownOutcome) {
  pg_test::PrivateServer server;
  pg_test::Sql admin{server.conninfo()};
  const PostgresOptions options{.conninfo = server.conninfo() + " application_name=unconfirmed"};
  auto store = expect_ok(PostgresStore::open(options, 1), "open");
  ASSERT_EQ(store->save_recipient(record_at("octocat", 1), 0, std::nullopt), 1);

  admin.run("ALTER SYSTEM SET synchronous_standby_names = 'absent_standby'");
  admin.run("SELECT pg_reload_conf()");
  std::this_thread::sleep_for(std::chrono::milliseconds{300});
  auto saving = std::async(std::launch::async, [&] {
    return store->save_recipient(record_at("octocat", 2), 1, std::nullopt);
  });
  bool cancelled = false;
  for (int attempt = 0; attempt < 100 && !cancelled; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
    cancelled = admin.value(
                    "SELECT count(pg_cancel_backend(pid)) FROM pg_stat_activity "
                    "WHERE application_name = 'unconfirmed' AND wait_event = 'SyncRep'") == "1";
  }
  const auto saved = saving.get();
  admin.run("ALTER SYSTEM RESET synchronous_standby_names");
  admin.run("SELECT pg_reload_conf()");
  std::this_thread::sleep_for(std::chrono::milliseconds{300});

  ASSERT_TRUE(cancelled) << "the commit never waited for the standby";
  ASSERT_FALSE(saved.has_value()) << "a commit no standby confirmed was taken for a success";
  EXPECT_EQ(saved.error().code(), StoreError::Code::OutcomeUnknown) << saved.error();
  EXPECT_THAT(saved.error().message(), HasSubstr("synchronous standby"));
  // It was committed here, and the store goes on.
  const auto loaded = expect_ok(store->load_recipient("octocat"), "load");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->record.version, 2);
  EXPECT_EQ(store->save_recipient(record_at("octocat", 3), 2, std::nullopt), 3);
}

}  // namespace
}  // namespace service
