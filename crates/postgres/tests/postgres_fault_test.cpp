// The PostgreSQL store when its server crashes or stops: acknowledged writes
// survive, an interrupted write is wholly there or wholly absent, every call
// meanwhile is Unavailable in bounded time, and the same store object works
// again once the server is back. Each test runs a server of its own.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/postgres.hpp"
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
  auto store = expect_ok(PostgresRepository::open(options), "open");

  // Acknowledged before the crash, each with its version.
  std::map<std::string, std::int64_t> acknowledged;
  for (int index = 0; index < 10; ++index) {
    const std::string key = tagged("quiet", index);
    for (std::int64_t version = 1; version <= 3; ++version) {
      ASSERT_EQ(store.save_recipient(record_at(key, version), version - 1), version);
    }
    acknowledged[key] = 3;
  }
  expect_ok(store.store_conflict_notes("quiet0", notes_of("quiet0", 1)), "notes");

  // A writer busy saving and replacing notes when the server dies.
  std::atomic<std::int64_t> last_version{0};
  std::atomic<int> last_generation{0};
  std::atomic<bool> failed{false};
  std::jthread writer{[&] {
    auto own = PostgresRepository::open(options);
    if (!own) {
      failed = true;
      return;
    }
    for (std::int64_t version = 1;; ++version) {
      if (!own->save_recipient(record_at("busy", version), version - 1)) {
        return;
      }
      last_version = version;
      if (!own->store_conflict_notes("busy", notes_of("busy", static_cast<int>(version)))) {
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
    const auto loaded = expect_ok(store.load_recipient(key), "load");
    ASSERT_TRUE(loaded.has_value());
    auto expected = record_at(key, version);
    expected.version = version;
    EXPECT_EQ(loaded->record, expected);
  }
  EXPECT_EQ(expect_ok(store.load_conflict_notes("quiet0"), "notes"), notes_of("quiet0", 1));

  const auto busy = expect_ok(store.load_recipient("busy"), "load");
  ASSERT_TRUE(busy.has_value());
  const std::int64_t version = busy->record.version;
  EXPECT_TRUE(version == last_version || version == last_version + 1)
      << version << " after " << last_version << " acknowledged";
  auto expected = record_at("busy", version);
  expected.version = version;
  EXPECT_EQ(busy->record, expected) << "a version raised over another record";

  const auto notes = expect_ok(store.load_conflict_notes("busy"), "notes");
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
  auto store = expect_ok(PostgresRepository::open(options), "open");
  ASSERT_EQ(store.save_recipient(record_at("octocat", 1), 0), 1);
  server.halt();

  const auto save_error = [](std::expected<std::int64_t, SaveError> saved) {
    return saved ? std::nullopt : std::optional{std::get<ServiceError>(saved.error())};
  };
  const auto error_of = [](const auto& result) {
    return result ? std::nullopt : std::optional<ServiceError>{result.error()};
  };
  const std::vector<std::pair<const char*, std::function<std::optional<ServiceError>()>>> calls = {
      {"save_recipient",
       [&] { return save_error(store.save_recipient(record_at("octocat", 2), 1)); }},
      {"save_recipients",
       [&] { return error_of(store.save_recipients({{record_at("x", 1), 0}})); }},
      {"store_conflict_notes",
       [&] { return error_of(store.store_conflict_notes("octocat", notes_of("octocat", 1))); }},
      {"load_recipient", [&] { return error_of(store.load_recipient("octocat")); }},
      {"load_conflict_notes", [&] { return error_of(store.load_conflict_notes("octocat")); }},
      {"put_link", [&] { return error_of(store.put_link({.link_id = "l1"})); }},
      {"put_item", [&] { return error_of(store.put_item({.item_id = "i1"})); }},
      {"remove_link", [&] { return error_of(store.remove_link("l1")); }},
      {"remove_item", [&] { return error_of(store.remove_item("i1")); }},
      {"ping", [&] { return error_of(store.ping()); }},
      {"get_recipient_snapshot",
       [&] { return error_of(get_recipient_snapshot(store, "octocat")); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    const auto started = std::chrono::steady_clock::now();
    const auto error = call();
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), ServiceError::Kind::Unavailable);
    EXPECT_THAT(error->message(), HasSubstr("PostgreSQL store: "));
    // Within the timeouts, not hung.
    EXPECT_LT(took, std::chrono::seconds{5});
  }

  server.restart();
  expect_ok(store.ping(), "ping");
  EXPECT_EQ(store.save_recipient(record_at("octocat", 2), 1), 2);
  expect_ok(store.put_link({.link_id = "l1", .recipient_key = "octocat"}), "put_link");
  const auto loaded = expect_ok(store.load_recipient("octocat"), "load");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->record.profile_text_1, "v2");
  EXPECT_THAT(loaded->links, SizeIs(1));
  EXPECT_TRUE(expect_ok(store.remove_link("l1"), "remove_link"));
}

}  // namespace
}  // namespace service
