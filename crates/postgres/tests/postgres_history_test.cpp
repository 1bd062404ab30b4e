// What the PostgreSQL store's history promises beyond the history contract:
// a database of schema 2 (built from the statements that created it, kept
// in fixtures/schema_2.sql) or of schema 1 upgraded in place with every
// record, link, item and note kept and the history starting at the
// upgrade; one of schema 3 (fixtures/schema_3.sql) with its history kept
// too and the change feed starting at the upgrade; processes upgrading at once; an erasure leaving
// nothing of the login in any table; refusals writing no version.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "service/postgres/store.hpp"
#include "service/store/store_error.hpp"
#include "service/store/store_operations.hpp"
#include "support/printers.hpp"
#include "support/test_database.hpp"

namespace service {
namespace {

using pg_test::expect_ok;
using pg_test::Row;
using pg_test::TestSchema;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::int64_t kNewest = std::numeric_limits<std::int64_t>::max();

// The statements of fixtures/<name>, one per paragraph.
std::vector<std::string> fixture_statements(const std::string& name) {
  const std::string path = std::string{SERVICE_PG_FIXTURES} + "/" + name;
  std::ifstream file{path};
  if (!file) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::vector<std::string> statements;
  std::string statement;
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with("--")) {
      continue;
    }
    statement += line + "\n";
    if (line.ends_with(";")) {
      statements.push_back(statement);
      statement.clear();
    }
  }
  return statements;
}

// A frozen schema (fixtures/<fixture>) and rows as that version of the
// library wrote them: octocat and hubot, their links, their items (one
// inactive) and their notes, the same in every version.
struct FrozenSchema {
  std::string fixture;
  std::vector<std::string> rows;
};

// The rows of schema 2 and 3: every key beside the server's SHA-256 of it.
std::vector<std::string> digest_keyed_rows() {
  // Long statements are literals split over lines, not missing commas.
  // NOLINTBEGIN(bugprone-suspicious-missing-comma)
  return {
      "INSERT INTO recipients VALUES (sha256('octocat'), 'octocat', 'gh', NULL, 'o1', 'octo', "
      "'\\x00ff'::bytea, '{shopify_customer_id}', true, 'differs', 'mona', 3, NULL, '', NULL, "
      "'{a,b}', '{}')",
      "INSERT INTO recipients VALUES (sha256('hubot'), 'hubot', NULL, NULL, NULL, NULL, NULL, "
      "'{}', false, NULL, NULL, 1, NULL, NULL, NULL, '{}', '{}')",
      "INSERT INTO recipient_links VALUES (sha256('l1'), sha256('octocat'), 'l1', 'octocat', "
      "'{x}', 'p', NULL, 7), (sha256('l2'), sha256('hubot'), 'l2', 'hubot', '{}', NULL, NULL, 0)",
      "INSERT INTO linked_items VALUES (sha256('i1'), sha256('l1'), 'i1', 'l1', 'one', NULL, "
      "'e', 1, true), (sha256('i2'), sha256('l1'), 'i2', 'l1', 'two', NULL, NULL, 2, false), "
      "(sha256('i3'), sha256('l2'), 'i3', 'l2', 'three', 'd', NULL, 3, true)",
      "INSERT INTO conflict_notes VALUES (sha256('octocat'), 'octocat', '{octocat,octocat}', "
      "'{discord_username,discord_username}', ARRAY['p', NULL]::bytea[], '{s,s}', "
      "'{first,second}'), (sha256('hubot'), 'hubot', '{hubot}', '{f}', '{p}', "
      "ARRAY[NULL]::bytea[], '{only}')",
  };
  // NOLINTEND(bugprone-suspicious-missing-comma)
}

// Every frozen schema, oldest first.
std::vector<FrozenSchema> frozen_schemas() {
  // NOLINTBEGIN(bugprone-suspicious-missing-comma)
  return {
      {.fixture = "schema_1.sql",
       .rows =
           {
               "INSERT INTO recipients VALUES ('octocat', 'gh', NULL, 'o1', 'octo', "
               "'\\x00ff'::bytea, '{shopify_customer_id}', true, 'differs', 'mona', 3, NULL, '', "
               "NULL, '{a,b}', '{}')",
               "INSERT INTO recipients VALUES ('hubot', NULL, NULL, NULL, NULL, NULL, '{}', false, "
               "NULL, NULL, 1, NULL, NULL, NULL, '{}', '{}')",
               "INSERT INTO recipient_links VALUES ('l1', 'octocat', '{x}', 'p', NULL, 7), "
               "('l2', 'hubot', '{}', NULL, NULL, 0)",
               "INSERT INTO linked_items VALUES ('i1', 'l1', 'one', NULL, 'e', 1, true), "
               "('i2', 'l1', 'two', NULL, NULL, 2, false), ('i3', 'l2', 'three', 'd', NULL, 3, "
               "true)",
               "INSERT INTO conflict_notes VALUES ('octocat', 2, 'octocat', 'discord_username', "
               "NULL, 's', 'second'), ('octocat', 1, 'octocat', 'discord_username', 'p', 's', "
               "'first'), ('hubot', 1, 'hubot', 'f', 'p', NULL, 'only')",
           }},
      {.fixture = "schema_2.sql", .rows = digest_keyed_rows()},
      {.fixture = "schema_3.sql", .rows = digest_keyed_rows()},
      {.fixture = "schema_4.sql", .rows = digest_keyed_rows()},
  };
  // NOLINTEND(bugprone-suspicious-missing-comma)
}

// A database of the schema of `fixture` (of `statement_count` statements,
// schema 2 or later) holding two recipients, their links, their items (one
// inactive) and their notes, written as schema 2 of the library wrote its
// rows: every key beside the server's SHA-256 of it, texts of any bytes.
void create_filled(TestSchema& schema, const std::string& fixture, std::size_t statement_count) {
  const auto statements = fixture_statements(fixture);
  ASSERT_EQ(statements.size(), statement_count);
  for (const auto& statement : statements) {
    schema.sql().run(statement);
  }
  for (const auto& row : digest_keyed_rows()) {
    schema.sql().run(row);
  }
}

void create_version_two(TestSchema& schema) {
  create_filled(schema, "schema_2.sql", 8);
}

ConflictNote note(std::string recipient, std::string field, std::optional<std::string> provider,
                  std::optional<std::string> stored, std::string message) {
  return ConflictNote{.recipient = std::move(recipient),
                      .field = std::move(field),
                      .provider_value = std::move(provider),
                      .stored_value = std::move(stored),
                      .message = std::move(message)};
}

// The tables, columns, indexes and constraints of `schema`, its name left
// out; columns by name (an upgrade appends the columns it adds).
std::vector<std::string> shape_of(TestSchema& schema) {
  std::vector<std::string> shape;
  for (const Row& row : schema.sql().run(
           "SELECT table_name || '.' || column_name || ' ' || data_type || ' ' || is_nullable || "
           "' ' || coalesce(column_default, '') FROM information_schema.columns WHERE "
           "table_schema = $1 ORDER BY table_name, column_name",
           {schema.name()})) {
    shape.push_back(*row[0]);
  }
  for (const Row& row : schema.sql().run(
           "SELECT replace(indexdef, $1 || '.', '') FROM pg_indexes WHERE schemaname = $1 ORDER "
           "BY indexname",
           {schema.name()})) {
    shape.push_back(*row[0]);
  }
  for (const Row& row : schema.sql().run(
           "SELECT conrelid::regclass::text || ' ' || pg_get_constraintdef(oid) FROM pg_constraint "
           "WHERE connamespace = $1::regnamespace ORDER BY 1",
           {schema.name()})) {
    shape.push_back(*row[0]);
  }
  return shape;
}

// What the frozen schemas' fixtures store for octocat, as every upgrade
// must keep it.
MergedRecipient octocat_before_upgrade() {
  return {.github_login = "octocat",
          .github_id = "gh",
          .shopify_order_id = "o1",
          .discord_username = "octo",
          .profile_text_1 = std::string{"\0\xff", 2},
          .missing_fields = {"shopify_customer_id"},
          .discrepancy = {.detected = true, .message = "differs"},
          .manual_overrides = {.discord_username = "mona"},
          .version = 3,
          .profile_text_7 = "",
          .profile_list_1 = {"a", "b"}};
}
std::vector<RecipientLink> octocat_links_before_upgrade() {
  return {{.link_id = "l1",
           .recipient_key = "octocat",
           .labels = {"x"},
           .preferred_value = "p",
           .stamp = 7}};
}
std::vector<LinkedItem> octocat_items_before_upgrade() {
  return {{.item_id = "i1",
           .link_id = "l1",
           .label = "one",
           .extra_value = "e",
           .stamp = 1,
           .active = true}};
}

// The shape of a schema the store creates from nothing.
std::vector<std::string> fresh_shape() {
  TestSchema fresh{"fresh_shape"};
  (void)fresh.open();
  return shape_of(fresh);
}

TEST(PostgresHistoryUpgrade, AVersionTwoDatabaseKeepsEverythingAndItsHistoryStartsAtTheUpgrade) {
  TestSchema schema{"upgrade_two"};
  create_version_two(schema);
  auto store = expect_ok(PostgresStore::open(schema.options(), 2), "open");
  EXPECT_EQ(schema.sql().value("SELECT version FROM service_schema_version"), "5");

  const auto octocat = expect_ok(store->load_recipient("octocat"), "load");
  ASSERT_TRUE(octocat.has_value());
  EXPECT_EQ(octocat->record, octocat_before_upgrade());
  EXPECT_EQ(octocat->links, octocat_links_before_upgrade());
  EXPECT_EQ(octocat->items, octocat_items_before_upgrade());
  const auto hubot = expect_ok(store->load_recipient("hubot"), "load");
  ASSERT_TRUE(hubot.has_value());
  EXPECT_EQ(hubot->record, (MergedRecipient{.github_login = "hubot", .version = 1}));
  EXPECT_EQ(hubot->items, (std::vector<LinkedItem>{{.item_id = "i3",
                                                    .link_id = "l2",
                                                    .label = "three",
                                                    .detail = "d",
                                                    .stamp = 3,
                                                    .active = true}}));
  // The inactive item is kept too.
  EXPECT_EQ(
      schema.sql().value("SELECT label FROM linked_items WHERE item_id = 'i2' AND NOT active"),
      "\\x74776f");
  EXPECT_EQ(expect_ok(store->load_conflict_notes("octocat"), "notes"),
            (std::vector{note("octocat", "discord_username", "p", "s", "first"),
                         note("octocat", "discord_username", std::nullopt, "s", "second")}));
  EXPECT_EQ(expect_ok(store->load_conflict_notes("hubot"), "notes"),
            (std::vector{note("hubot", "f", "p", std::nullopt, "only")}));

  // No version was kept before the upgrade: the history starts empty and
  // its first version is the next save, every field changed at it.
  for (const std::string_view key : {"octocat", "hubot"}) {
    EXPECT_THAT(expect_ok(store->list_versions(key, kNewest, 10), "list"), IsEmpty());
    EXPECT_FALSE(expect_ok(store->load_version(key, std::nullopt), "current").has_value());
    EXPECT_FALSE(expect_ok(store->load_version(key, 1), "version 1").has_value());
  }
  const auto merged = merge_and_save(
      *store,
      MergeInput{
          .github = {.github_id = "gh", .discord_username = "octo", .github_login = "octocat"},
          .shopify_customer = {},
          .shopify_shipment = {}},
      WriteContext{.actor = "upgrader"});
  ASSERT_TRUE(merged.has_value()) << merged.error();
  EXPECT_EQ(merged->version, 4);
  const auto listed = expect_ok(store->list_versions("octocat", kNewest, 10), "list");
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_EQ(listed.front().version, 4);
  EXPECT_EQ(listed.front().actor, "upgrader");
  EXPECT_EQ(listed.front().changed_fields.size(), record_field_count - 1);
  const auto version = expect_ok(store->load_version("octocat", 4), "version 4");
  ASSERT_TRUE(version.has_value());
  for (const FieldOrigin& origin : version->provenance.fields) {
    EXPECT_EQ(origin.changed_at_version, 4) << origin.field;
  }
  EXPECT_EQ(version->conflict_notes, merged->conflict_notes);

  // The upgraded schema is the one the store creates from nothing.
  EXPECT_EQ(shape_of(schema), fresh_shape());
}

TEST(PostgresHistoryUpgrade, AVersionOneDatabaseIsUpgradedThroughVersionTwoToTheFreshSchema) {
  TestSchema schema{"upgrade_one"};
  // Schema 1 as its library left it: keys indexed by the server's sha256(),
  // a note per row.
  // NOLINTBEGIN(bugprone-suspicious-missing-comma)
  const std::vector<std::string> statements = {
      "CREATE TABLE service_schema_version (singleton boolean PRIMARY KEY DEFAULT true "
      "CHECK (singleton), version integer NOT NULL)",
      "INSERT INTO service_schema_version (version) VALUES (1)",
      "CREATE TABLE recipients (github_login bytea NOT NULL, github_id bytea, "
      "shopify_customer_id bytea, shopify_order_id bytea, discord_username bytea, "
      "profile_text_1 bytea, missing_fields bytea[] NOT NULL, discrepancy_detected boolean NOT "
      "NULL, discrepancy_message bytea, manual_overrides_discord_username bytea, version bigint "
      "NOT NULL, profile_text_5 bytea, profile_text_7 bytea, profile_text_8 bytea, "
      "profile_list_1 bytea[] NOT NULL, profile_list_2 bytea[] NOT NULL)",
      "CREATE UNIQUE INDEX recipients_by_key ON recipients (sha256(github_login))",
      "CREATE TABLE recipient_links (link_id bytea NOT NULL, recipient_key bytea NOT NULL, "
      "labels bytea[] NOT NULL, preferred_value bytea, extra_value bytea, stamp bigint NOT NULL)",
      "CREATE UNIQUE INDEX recipient_links_by_id ON recipient_links (sha256(link_id))",
      "CREATE INDEX recipient_links_by_recipient ON recipient_links (sha256(recipient_key))",
      "CREATE TABLE linked_items (item_id bytea NOT NULL, link_id bytea NOT NULL, label bytea NOT "
      "NULL, detail bytea, extra_value bytea, stamp bigint NOT NULL, active boolean NOT NULL)",
      "CREATE UNIQUE INDEX linked_items_by_id ON linked_items (sha256(item_id))",
      "CREATE INDEX linked_items_active_by_link ON linked_items (sha256(link_id)) WHERE active",
      "CREATE TABLE conflict_notes (recipient_key bytea NOT NULL, position bigint NOT NULL, "
      "recipient bytea NOT NULL, field bytea NOT NULL, provider_value bytea, stored_value bytea, "
      "message bytea NOT NULL)",
      "CREATE UNIQUE INDEX conflict_notes_by_key ON conflict_notes (sha256(recipient_key), "
      "position)",
      "INSERT INTO recipients VALUES ('octocat', 'gh', NULL, 'o1', 'octo', NULL, "
      "'{shopify_customer_id}', true, 'differs', NULL, 3, NULL, NULL, NULL, '{a,b}', '{}')",
  };
  // NOLINTEND(bugprone-suspicious-missing-comma)
  for (const auto& statement : statements) {
    schema.sql().run(statement);
  }
  auto store = schema.open();
  EXPECT_EQ(schema.sql().value("SELECT version FROM service_schema_version"), "5");
  EXPECT_EQ(expect_ok(store->load_recipient("octocat"), "load")->record.version, 3);
  EXPECT_THAT(expect_ok(store->list_versions("octocat", kNewest, 10), "list"), IsEmpty());
  EXPECT_EQ(shape_of(schema), fresh_shape());
}

TEST(PostgresHistoryUpgrade, AVersionThreeDatabaseKeepsEverythingAndItsFeedStartsAtTheUpgrade) {
  TestSchema schema{"upgrade_three"};
  create_filled(schema, "schema_3.sql", 10);
  // One kept version of octocat, as schema 3 kept it.
  schema.sql().run(
      "INSERT INTO recipient_versions (github_login_sha256, github_login, missing_fields, "
      "discrepancy_detected, version, profile_list_1, profile_list_2, notes_recipient, "
      "notes_field, notes_provider_value, notes_stored_value, notes_message, saved_at, actor, "
      "kind, sources, changed_at, changed_by, changed_when, has_inputs, input_github_github_id, "
      "input_github_github_login, input_github_profile_list_1, input_github_profile_list_2, "
      "input_customer_github_login, input_customer_github_id, input_customer_missing_fields) "
      "VALUES (sha256('octocat'), 'octocat', '{}', false, 3, '{}', '{}', '{}', '{}', '{}', '{}', "
      "'{}', now(), 'before', 'override', decode(repeat('00', 15), 'hex'), "
      "array_fill(3::bigint, ARRAY[15]), array_fill(''::bytea, ARRAY[15]), "
      "array_fill(now(), ARRAY[15]), false, '', '', '{}', '{}', '', '', '{}')");
  auto store = expect_ok(PostgresStore::open(schema.options(), 2), "open");
  EXPECT_EQ(schema.sql().value("SELECT version FROM service_schema_version"), "5");

  // Records, links, items, notes and history are kept.
  const auto octocat = expect_ok(store->load_recipient("octocat"), "load");
  ASSERT_TRUE(octocat.has_value());
  EXPECT_EQ(octocat->record.version, 3);
  EXPECT_EQ(octocat->links.size(), 1U);
  EXPECT_EQ(octocat->items.size(), 1U);
  EXPECT_EQ(expect_ok(store->load_conflict_notes("hubot"), "notes").size(), 1U);
  const auto listed = expect_ok(store->list_versions("octocat", kNewest, 10), "list");
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_EQ(listed.front().actor, "before");
  EXPECT_EQ(listed.front().kind, ChangeKind::Override);

  // The feed starts empty at the upgrade; the next write is its first entry.
  EXPECT_EQ(expect_ok(store->feed_head(), "feed_head"), 0U);
  EXPECT_EQ(store->read_changes(std::nullopt, 10),
            (std::expected<FeedPage, StoreError>{FeedPage{}}));
  const auto merged =
      merge_and_save(*store,
                     MergeInput{.github = {.github_id = "gh", .github_login = "octocat"},
                                .shopify_customer = {},
                                .shopify_shipment = {}},
                     WriteContext{.actor = "upgrader"});
  ASSERT_TRUE(merged.has_value()) << merged.error();
  const auto page = store->read_changes(std::nullopt, 10);
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->entries.size(), 1U);
  EXPECT_EQ(page->entries.front().position, 1U);
  EXPECT_EQ(page->entries.front().version, 4);
  EXPECT_EQ(page->entries.front().actor, "upgrader");

  EXPECT_EQ(shape_of(schema), fresh_shape());
}

// Processes opening a store at once on a database of schema 2: every one
// opens, and the database ends with one schema of version 5, its rows kept.
// Every frozen schema the tests keep is upgraded, by the steps from its
// version on, to the schema the store creates from nothing, with every
// record, link, item and note kept; the history starts at the next save.
TEST(PostgresHistoryUpgrade, EveryFrozenSchemaUpgradesToTheFreshSchemaWithItsContentsKept) {
  const std::vector<FrozenSchema> frozen = frozen_schemas();
  for (const auto& entry : std::filesystem::directory_iterator{SERVICE_PG_FIXTURES}) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(std::ranges::any_of(
        frozen, [&](const FrozenSchema& schema) { return schema.fixture == name; }))
        << name << " is not in the table of frozen schemas";
  }
  const std::vector<std::string> fresh = fresh_shape();
  for (const FrozenSchema& from : frozen) {
    SCOPED_TRACE(from.fixture);
    TestSchema schema{"upgrade_frozen"};
    for (const auto& statement : fixture_statements(from.fixture)) {
      schema.sql().run(statement);
    }
    for (const auto& row : from.rows) {
      schema.sql().run(row);
    }
    auto store = schema.open(2);
    EXPECT_EQ(schema.sql().value("SELECT version FROM service_schema_version"), "5");
    EXPECT_EQ(shape_of(schema), fresh);

    const auto octocat = expect_ok(store->load_recipient("octocat"), "load");
    ASSERT_TRUE(octocat.has_value());
    EXPECT_EQ(octocat->record, octocat_before_upgrade());
    EXPECT_EQ(octocat->links, octocat_links_before_upgrade());
    EXPECT_EQ(octocat->items, octocat_items_before_upgrade());
    EXPECT_EQ(schema.sql().value("SELECT count(*) FROM linked_items WHERE NOT active"), "1");
    const auto hubot = expect_ok(store->load_recipient("hubot"), "load");
    ASSERT_TRUE(hubot.has_value());
    EXPECT_EQ(hubot->record, (MergedRecipient{.github_login = "hubot", .version = 1}));
    EXPECT_EQ(hubot->items.size(), 1U);
    EXPECT_EQ(expect_ok(store->load_conflict_notes("octocat"), "notes"),
              (std::vector{note("octocat", "discord_username", "p", "s", "first"),
                           note("octocat", "discord_username", std::nullopt, "s", "second")}));
    EXPECT_EQ(expect_ok(store->load_conflict_notes("hubot"), "notes"),
              (std::vector{note("hubot", "f", "p", std::nullopt, "only")}));

    // The upgraded tables take writes as fresh ones do, and the feed starts
    // at the upgrade.
    EXPECT_EQ(expect_ok(store->feed_head(), "head"), 0U);
    EXPECT_EQ(store->save_recipient({.github_login = "octocat"}, 3, std::nullopt), 4);
    EXPECT_EQ(expect_ok(store->list_versions("octocat", kNewest, 10), "list").front().version, 4);
    EXPECT_EQ(expect_ok(store->feed_head(), "head"), 1U);
    // Opening again finds the version and changes nothing.
    (void)schema.open();
    EXPECT_EQ(shape_of(schema), fresh);
  }
}

TEST(PostgresHistoryUpgrade, ProcessesUpgradingAtOnceEndWithOneSchema) {
  TestSchema schema{"upgrade_race"};
  create_version_two(schema);
  constexpr int kProcesses = 6;
  const PostgresOptions options = schema.options();
  std::vector<pid_t> children;
  for (int index = 0; index < kProcesses; ++index) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The child only opens a store and reports by its exit status.
      ::_exit(PostgresStore::open(options, 1).has_value() ? 0 : 1);
    }
    ASSERT_GT(pid, 0) << "fork failed";
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "an opener failed";
  }
  EXPECT_EQ(schema.sql().value("SELECT count(*) FROM service_schema_version"), "1");
  EXPECT_EQ(schema.sql().value("SELECT version FROM service_schema_version"), "5");
  EXPECT_EQ(shape_of(schema), fresh_shape());
  EXPECT_EQ(schema.sql().value("SELECT count(*) FROM recipients"), "2");
  EXPECT_EQ(schema.sql().value("SELECT count(*) FROM linked_items"), "3");
}

// The rows of every table of `schema` whose text shows any of `needles`
// (bytea shows as hex): "<table>: <row>" for each.
std::vector<std::string> rows_showing(TestSchema& schema, const std::vector<std::string>& needles) {
  std::vector<std::string> found;
  for (const Row& table : schema.sql().run(
           "SELECT tablename FROM pg_tables WHERE schemaname = $1 ORDER BY 1", {schema.name()})) {
    for (const std::string& needle : needles) {
      for (const Row& row : schema.sql().run("SELECT t::text FROM " + schema.name() + "." +
                                                 *table[0] + " AS t WHERE strpos(t::text, $1) > 0",
                                             {needle})) {
        found.push_back(*table[0] + ": " + *row[0]);
      }
    }
  }
  return found;
}

TEST(PostgresHistoryErasure, NothingOfTheLoginIsLeftInAnyTable) {
  TestSchema schema{"erasure"};
  auto store = expect_ok(PostgresStore::open(schema.options(), 2), "open");
  const auto input = [](std::string login, std::string discord) {
    return MergeInput{.github = {.github_id = "gh",
                                 .discord_username = std::move(discord),
                                 .github_login = std::move(login)},
                      .shopify_customer = {.shopify_customer_id = "c"},
                      .shopify_shipment = {}};
  };
  for (const std::string login : {"erased-login", "kept-login"}) {
    expect_ok(store->put_link({.link_id = login + "-link", .recipient_key = login}), "link");
    expect_ok(store->put_item({.item_id = login + "-item",
                               .link_id = login + "-link",
                               .label = "on",
                               .active = true}),
              "item");
    expect_ok(store->put_item({.item_id = login + "-old",
                               .link_id = login + "-link",
                               .label = "off",
                               .active = false}),
              "item");
    for (const std::string discord : {"one", "two", "three"}) {
      ASSERT_TRUE(merge_and_save(*store, input(login, discord), WriteContext{.actor = "w"}));
    }
    expect_ok(store->store_conflict_notes(login, {note(login, "f", "p", "s", "m")}), "notes");
  }
  ASSERT_EQ(expect_ok(store->list_versions("erased-login", kNewest, 10), "list").size(), 3U);

  // A stale erasure removes nothing.
  EXPECT_EQ(store->erase_recipient("erased-login", 2),
            (std::expected<void, StoreError>{
                std::unexpect, StoreError::version_conflict(
                                   "erased-login",
                                   VersionConflict{.expected_version = 2, .current_version = 3})}));
  EXPECT_EQ(expect_ok(store->list_versions("erased-login", kNewest, 10), "list").size(), 3U);

  ASSERT_TRUE(
      store->erase_recipient("erased-login", 3, WriteContext{.actor = "eraser"}).has_value());
  const auto hex = [&](const std::string& sql, const std::string& text) {
    return *schema.sql().value(sql, {text});
  };
  std::vector<std::string> needles;
  for (const std::string text :
       {"erased-login", "erased-login-link", "erased-login-item", "erased-login-old"}) {
    needles.push_back(hex("SELECT encode(convert_to($1, 'UTF8'), 'hex')", text));
    needles.push_back(hex("SELECT encode(sha256(convert_to($1, 'UTF8')), 'hex')", text));
  }
  // The one row left that names the login is the feed's erase entry (by the
  // login and its digest), so that consumers erase their own copies.
  const std::string erase_entry = *schema.sql().value(
      "SELECT 'change_feed: ' || t::text FROM change_feed AS t WHERE kind = 'erase'");
  EXPECT_THAT(rows_showing(schema, needles), ElementsAre(erase_entry, erase_entry));
  EXPECT_EQ(schema.sql().value("SELECT actor FROM change_feed WHERE kind = 'erase'"),
            "\\x" + hex("SELECT encode(convert_to($1, 'UTF8'), 'hex')", "eraser"));
  // The other recipient is whole, in every table it was written to.
  std::vector<std::string> kept{hex("SELECT encode(convert_to($1, 'UTF8'), 'hex')", "kept-login")};
  // Its versions, record, link, two items (by their link's id) and notes,
  // and the feed's entries of its three merges, its link and its two items.
  EXPECT_EQ(rows_showing(schema, kept).size(), 3U + 1U + 1U + 2U + 1U + 6U);
  EXPECT_EQ(schema.sql().value("SELECT count(*) FROM linked_items"), "2");

  EXPECT_EQ(store->erase_recipient("erased-login", 3),
            (std::expected<void, StoreError>{std::unexpect, recipient_not_found("erased-login")}));
  // A merge afterwards starts at version 1, with a history of one.
  const auto again = merge_and_save(*store, input("erased-login", "four"));
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->version, 1);
  EXPECT_THAT(expect_ok(store->list_versions("erased-login", kNewest, 10), "list"),
              ElementsAre(::testing::Field(&VersionSummary::version, 1)));
}

TEST(PostgresHistoryWrites, RefusedChangesKeepNoVersionAndBatchesKeepOneEach) {
  TestSchema schema{"history_writes"};
  auto store = schema.open();
  // An override of a recipient never stored makes no record and no version.
  VersionChange override_change{.kind = ChangeKind::Override, .actor = "a"};
  const auto refused = store->save_version(MergedRecipient{.github_login = "nobody"}, 0,
                                           std::nullopt, std::move(override_change));
  EXPECT_EQ(refused, (std::expected<std::int64_t, StoreError>{std::unexpect,
                                                              recipient_not_found("nobody")}));
  EXPECT_EQ(schema.sql().value("SELECT count(*) FROM recipients"), "0");
  EXPECT_EQ(schema.sql().value("SELECT count(*) FROM recipient_versions"), "0");

  // A batch keeps a version per accepted entry, none for a refused one.
  std::vector<RecipientSave> batch;
  batch.push_back({MergedRecipient{.github_login = "octocat", .profile_text_1 = "1"}, 0});
  batch.push_back({MergedRecipient{.github_login = "octocat", .profile_text_1 = "2"}, 1});
  batch.push_back({MergedRecipient{.github_login = "octocat", .profile_text_1 = "x"}, 1});
  (void)expect_ok(store->save_recipients(std::move(batch)), "batch");
  const auto listed = expect_ok(store->list_versions("octocat", kNewest, 10), "list");
  ASSERT_EQ(listed.size(), 2U);
  EXPECT_EQ(listed[0].version, 2);
  EXPECT_THAT(listed[0].changed_fields, ElementsAre("profile_text_1"));
  const auto second = expect_ok(store->load_version("octocat", 2), "version 2");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->record.profile_text_1, "2");
  EXPECT_EQ(second->kind, ChangeKind::Merge);
  EXPECT_EQ(second->actor, "");
  EXPECT_FALSE(second->inputs.has_value());
  // The time is the server's, to the microsecond, and the same for every
  // field changed at the version.
  EXPECT_EQ(second->provenance.find("profile_text_1")->saved_at, second->saved_at);
  EXPECT_EQ(second->provenance.find("github_id")->changed_at_version, 1);
}

}  // namespace
}  // namespace service
