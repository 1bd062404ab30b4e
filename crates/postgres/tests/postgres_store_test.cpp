// What the PostgreSQL store promises beyond the store contract: its schema,
// refusal of a newer schema, the version at INT64_MAX, batches, large
// values, timeouts, unreachable servers and messages without secrets.
#include <chrono>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "service/postgres/store.hpp"
#include "service/store/store_error.hpp"
#include "support/printers.hpp"
#include "support/test_database.hpp"

namespace service {
namespace {

using pg_test::expect_ok;
using pg_test::TestSchema;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Equals 9223372036854775807, the top of the bigint version column. Saves raise a version by one,
// so the overflow test writes this value with SQL and then quotes it back.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Builds a record that leaves the version at its default and varies only in login and text. Tests
// pass a different text for each save and read profile_text_1 back to see which save the database
// kept.
MergedRecipient record_of(std::string login, std::optional<std::string> text = "t") {
  return MergedRecipient{.github_login = std::move(login),
                         .github_id = "gh",
                         .discord_username = "octo",
                         .profile_text_1 = std::move(text),
                         .missing_fields = {"shopify_customer_id"}};
}

// Unwraps the version a save returned. ADD_FAILURE only records the failure, and ASSERT macros
// cannot be used in a function that returns a value, so the throw is what stops the test from
// going on with no version to compare.
std::int64_t saved(std::expected<std::int64_t, StoreError> result) {
  if (!result) {
    ADD_FAILURE() << "save: " << result.error();
    throw std::runtime_error("save failed");
  }
  return *result;
}

// The error of a save that failed other than by a version conflict.
StoreError unavailable_of(const std::expected<std::int64_t, StoreError>& result) {
  // Success leaves no error to return, so this branch reports and throws as saved() does.
  if (result) {
    ADD_FAILURE() << "save succeeded";
    throw std::runtime_error("save succeeded");
  }
  // A conflict means the server did compare versions, so the call was not cut short as the caller
  // expects. Passing it on would hide that.
  if (result.error().code() == StoreError::Code::VersionConflict) {
    ADD_FAILURE() << "save gave a version conflict";
    throw std::runtime_error("conflict");
  }
  return result.error();
}

// ---- Schema ---------------------------------------------------------------

TEST(PostgresSchema, OneColumnPerFieldTextsAsByteaAndARecordedVersion) {
  TestSchema schema{"columns"};
  (void)schema.open();
  // Each column becomes one text such as "version bigint NO". Ordering by ordinal_position makes
  // the column order part of the expectation. An array shows only as ARRAY, so its element type is
  // not checked here.
  const auto columns = schema.sql().run(
      "SELECT column_name || ' ' || data_type || ' ' || is_nullable FROM "
      "information_schema.columns "
      "WHERE table_schema = $1 AND table_name = 'recipients' ORDER BY ordinal_position",
      {schema.name()});
  std::vector<std::string> shown;
  shown.reserve(columns.size());
  for (const auto& row : columns) {
    // Joining with || gives NULL if any part is NULL. Name, type and nullability are set for each
    // listed column, so the cell can be dereferenced.
    shown.push_back(*row[0]);
  }
  // ElementsAre fixes the number and order of the columns, so a schema change that adds one must
  // extend this list. The ARRAY columns are NOT NULL: a record without entries stores an empty
  // list there.
  EXPECT_THAT(shown, ElementsAre("github_login_sha256 bytea NO", "github_login bytea NO",
                                 "github_id bytea YES", "shopify_customer_id bytea YES",
                                 "shopify_order_id bytea YES", "discord_username bytea YES",
                                 "profile_text_1 bytea YES", "missing_fields ARRAY NO",
                                 "discrepancy_detected boolean NO", "discrepancy_message bytea YES",
                                 "manual_overrides_discord_username bytea YES", "version bigint NO",
                                 "profile_text_5 bytea YES", "profile_text_7 bytea YES",
                                 "profile_text_8 bytea YES", "profile_list_1 ARRAY NO",
                                 "profile_list_2 ARRAY NO"));
  // Values come back as text, hence "5" and not 5. A new schema version must change this
  // expectation along with those in the upgrade and newer-schema tests.
  EXPECT_EQ(schema.sql().value("SELECT version FROM service_schema_version"), "5");
  const auto indexes = schema.sql().run(
      "SELECT indexname FROM pg_indexes WHERE schemaname = $1 ORDER BY indexname", {schema.name()});
  std::vector<std::string> names;
  names.reserve(indexes.size());
  for (const auto& row : indexes) {
    names.push_back(*row[0]);
  }
  // Only these three names are required, and further indexes do not fail the test. The name
  // recipients_pkey is the one PostgreSQL gives by default to the primary key of recipients.
  EXPECT_THAT(names, ::testing::IsSupersetOf({"recipient_links_by_recipient",
                                              "linked_items_active_by_link", "recipients_pkey"}));
}

// The digests the client computes are SHA-256 as the server computes it, at
// every length around the padding's block boundaries and for any bytes.
TEST(PostgresSchema, StoredDigestsAreTheServersSha256OfEveryKey) {
  TestSchema schema{"digests"};
  auto store = schema.open();
  std::vector<std::string> keys;
  // SHA-256 works on 64-byte blocks and appends at least one marker byte and an 8-byte length. A
  // text of 55 bytes just fits one block (55 + 1 + 8 = 64) and 56 needs a second; likewise 119
  // fills two blocks and 120 needs a third.
  for (const std::size_t length :
       std::vector<std::size_t>{0, 1, 3, 31, 32, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000}) {
    std::string key;
    for (std::size_t index = 0; index < length; ++index) {
      // Length 3 gives the bytes 3, 40, 77. As 37 is odd, the 1000-byte key runs through all 256
      // byte values, zero and invalid UTF-8 included. Keys differ because their lengths do.
      key += static_cast<char>((index * 37 + length) % 256);
    }
    keys.push_back(std::move(key));
  }
  for (const auto& key : keys) {
    // One key serves as login, link id, item id and note key, so each digest column meets each
    // length, the empty key included. Every login is new, so each save gives version 1.
    ASSERT_EQ(saved(store->save_recipient(record_of(key), 0, std::nullopt)), 1);
    expect_ok(store->put_link({.link_id = key, .recipient_key = key}), "link");
    expect_ok(store->put_item({.item_id = key, .link_id = key, .active = true}), "item");
    expect_ok(store->store_conflict_notes(key, {{.recipient = key}}), "notes");
  }
  // The server recomputes the digest from the stored key. A row whose digest differs drops out of
  // the count, so reaching the number of keys shows both that no row is missing and that each one
  // agrees.
  EXPECT_EQ(schema.sql().value(
                "SELECT count(*) FROM recipients WHERE github_login_sha256 = sha256(github_login)"),
            std::to_string(keys.size()));
  // Both digests must match in the same row: the link's own id and the recipient it points to.
  EXPECT_EQ(schema.sql().value("SELECT count(*) FROM recipient_links WHERE link_id_sha256 = "
                               "sha256(link_id) AND recipient_key_sha256 = sha256(recipient_key)"),
            std::to_string(keys.size()));
  EXPECT_EQ(schema.sql().value("SELECT count(*) FROM linked_items WHERE item_id_sha256 = "
                               "sha256(item_id) AND link_id_sha256 = sha256(link_id)"),
            std::to_string(keys.size()));
  EXPECT_EQ(schema.sql().value("SELECT count(*) FROM conflict_notes WHERE recipient_key_sha256 = "
                               "sha256(recipient_key)"),
            std::to_string(keys.size()));
  // Reads back through the keys. Each recipient has one link with one active item, so a count
  // other than 1 would mean a lost row or one that belongs to another key.
  for (const auto& key : keys) {
    const auto loaded = expect_ok(store->load_recipient(key), "load");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->items.size(), 1U);
  }
}

// A database of schema version 1 (keys indexed by the server's sha256(),
// one note per row) as that version of the library left it.
void create_version_one(TestSchema& schema) {
  // Long statements are literals split over lines, not missing commas.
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
      "INSERT INTO recipients VALUES ('hubot', NULL, NULL, NULL, NULL, NULL, '{}', false, NULL, "
      "NULL, 1, NULL, NULL, NULL, '{}', '{}')",
      "INSERT INTO recipient_links VALUES ('l1', 'octocat', '{x}', 'p', NULL, 7), "
      "('l2', 'hubot', '{}', NULL, NULL, 0)",
      "INSERT INTO linked_items VALUES ('i1', 'l1', 'one', NULL, 'e', 1, true), "
      "('i2', 'l1', 'two', NULL, NULL, 2, false), ('i3', 'l2', 'three', NULL, NULL, 3, true)",
      "INSERT INTO conflict_notes VALUES ('octocat', 2, 'octocat', 'discord_username', NULL, "
      "'s', 'second'), ('octocat', 1, 'octocat', 'discord_username', 'p', 's', 'first'), "
      "('hubot', 1, 'hubot', 'f', 'p', NULL, 'only')",
  };
  // NOLINTEND(bugprone-suspicious-missing-comma)
  for (const auto& statement : statements) {
    // List order matters: a table has to exist before its indexes and rows. The version row says
    // 1, which is what a later open reads to decide on the upgrade.
    schema.sql().run(statement);
  }
}

// Goes from old tables to an upgraded store, compares what was stored field by field, then writes
// to the upgraded tables. The later counts and versions build on the earlier writes, so the order
// of the steps matters.
TEST(PostgresSchema, AVersionOneDatabaseIsUpgradedWithItsDataKept) {
  TestSchema schema{"upgrade"};
  // Has to come before open(), which would otherwise find an empty schema and create the current
  // tables.
  create_version_one(schema);
  auto store = schema.open();
  EXPECT_EQ(schema.sql().value("SELECT version FROM service_schema_version"), "5");

  const auto loaded = expect_ok(store->load_recipient("octocat"), "load");
  ASSERT_TRUE(loaded.has_value());
  // Fields not named here were NULL or empty in the old row and must come back that way. Version
  // stays 3: the upgrade does not count as a save.
  EXPECT_EQ(loaded->record,
            (MergedRecipient{.github_login = "octocat",
                             .github_id = "gh",
                             .shopify_order_id = "o1",
                             .discord_username = "octo",
                             .missing_fields = {"shopify_customer_id"},
                             .discrepancy = {.detected = true, .message = "differs"},
                             .version = 3,
                             .profile_list_1 = {"a", "b"}}));
  // Only l1 points to octocat; l2 belongs to hubot and must not appear.
  EXPECT_EQ(loaded->links, (std::vector<RecipientLink>{{.link_id = "l1",
                                                        .recipient_key = "octocat",
                                                        .labels = {"x"},
                                                        .preferred_value = "p",
                                                        .stamp = 7}}));
  // Of the three old items only i1 qualifies: i2 hangs on the same link but is inactive, and i3
  // hangs on hubot's link.
  EXPECT_EQ(loaded->items, (std::vector<LinkedItem>{{.item_id = "i1",
                                                     .link_id = "l1",
                                                     .label = "one",
                                                     .extra_value = "e",
                                                     .stamp = 1,
                                                     .active = true}}));
  const auto note = [](std::string recipient, std::string field,
                       std::optional<std::string> provider, std::optional<std::string> stored,
                       std::string message) {
    return ConflictNote{.recipient = std::move(recipient),
                        .field = std::move(field),
                        .provider_value = std::move(provider),
                        .stored_value = std::move(stored),
                        .message = std::move(message)};
  };
  // The old rows were inserted with position 2 before position 1, so this order shows that the
  // upgrade sorts by position and not by insertion. The missing provider value of the second note
  // must stay missing, not become an empty text.
  EXPECT_EQ(expect_ok(store->load_conflict_notes("octocat"), "notes"),
            (std::vector{note("octocat", "discord_username", "p", "s", "first"),
                         note("octocat", "discord_username", std::nullopt, "s", "second")}));
  EXPECT_EQ(expect_ok(store->load_conflict_notes("hubot"), "notes"),
            (std::vector{note("hubot", "f", "p", std::nullopt, "only")}));

  // The upgraded tables take every write as fresh ones do.
  EXPECT_EQ(store->save_recipient(record_of("octocat"), 2, std::nullopt),
            (std::unexpected(StoreError::version_conflict(
                "octocat", VersionConflict{.expected_version = 2, .current_version = 3}))));
  // Quotes the stored version 3 and so gets 4. The empty vector replaces the two upgraded notes
  // with none, which the next check reads back.
  EXPECT_EQ(saved(store->save_recipient(record_of("octocat"), 3, std::vector<ConflictNote>{})), 4);
  EXPECT_TRUE(expect_ok(store->load_conflict_notes("octocat"), "notes").empty());
  EXPECT_EQ(saved(store->save_recipient(record_of("newcomer"), 0, std::nullopt)), 1);
  // The id i2 already exists as an inactive row, so this write replaces it. With i2 now active,
  // octocat's load gives i1 and i2.
  expect_ok(store->put_item({.item_id = "i2", .link_id = "l1", .label = "two", .active = true}),
            "item");
  EXPECT_EQ(expect_ok(store->load_recipient("octocat"), "load")->items.size(), 2U);
  // True because l2 came through the upgrade and was there to remove.
  EXPECT_TRUE(expect_ok(store->remove_link("l2"), "remove"));
  // Opening again finds the new version and changes nothing.
  (void)schema.open();
  // The three are octocat, hubot and newcomer. Removing hubot's link left the recipient itself in
  // place.
  EXPECT_EQ(schema.sql().value("SELECT count(*) FROM recipients"), "3");
}

// The inner scope closes the first store before the second opens, so what the second one reads can
// only come from the database.
TEST(PostgresSchema, OpeningAgainKeepsTheSchemaAndTheData) {
  TestSchema schema{"reopen"};
  {
    auto store = schema.open();
    ASSERT_EQ(saved(store->save_recipient(record_of("octocat"), 0, std::nullopt)), 1);
    expect_ok(store->store_conflict_notes("octocat", {{.recipient = "octocat", .message = "m"}}),
              "notes");
  }
  auto again = schema.open();
  const auto loaded = expect_ok(again->load_recipient("octocat"), "load");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->record.version, 1);
  EXPECT_EQ(expect_ok(again->load_conflict_notes("octocat"), "notes").size(), 1U);
  // Counts rows rather than reading the version: a second open must not insert another version
  // row.
  EXPECT_EQ(schema.sql().value("SELECT count(*) FROM service_schema_version"), "1");
}

// Eight threads open a store on the same empty schema, racing to create the tables. Each opener
// must succeed, whether it created them or found them made by another.
TEST(PostgresSchema, StoresOpeningAtOnceOnAnEmptyDatabaseEndWithOneSchema) {
  TestSchema schema{"race"};
  constexpr int kOpeners = 8;
  // Both vectors get their full size before the threads start. Each thread writes only the slots
  // of its own index, so nothing is reallocated or shared and no lock is needed.
  std::vector<std::optional<StoreError>> errors(kOpeners);
  std::vector<std::optional<FeedIdentity>> identities(kOpeners);
  {
    // The threads are joined when this vector goes out of scope, so the checks below read errors
    // and identities only after the last write.
    std::vector<std::jthread> openers;
    openers.reserve(kOpeners);
    for (int index = 0; index < kOpeners; ++index) {
      // The index is captured by value because the loop changes it while the threads run.
      openers.emplace_back([&, index] {
        auto opened = PostgresStore::open(schema.options(), 1);
        if (!opened) {
          errors[static_cast<std::size_t>(index)] = opened.error();
        } else {
          identities[static_cast<std::size_t>(index)] = (*opened)->feed_identity();
        }
      });
    }
  }
  for (const auto& error : errors) {
    EXPECT_EQ(error, std::nullopt);
  }
  // One schema, and one identity of its feed that every opener read.
  EXPECT_EQ(schema.sql().value("SELECT count(*) FROM service_schema_version"), "1");
  // The nine are recipients, recipient_links, linked_items, conflict_notes, recipient_versions,
  // change_feed, change_feed_state, change_feed_identity and service_schema_version. A new table
  // must raise this number.
  EXPECT_EQ(
      schema.sql().value("SELECT count(*) FROM pg_tables WHERE schemaname = $1", {schema.name()}),
      "9");
  EXPECT_EQ(schema.sql().value("SELECT count(*) FROM change_feed_identity"), "1");
  for (const auto& identity : identities) {
    // Slots left empty by failed openers would equal one another, so this comparison means
    // something only together with the check of the errors above.
    EXPECT_EQ(identity, identities.front());
  }
}

// The feed's identity is the database's: the same for every store opened on
// it, before and after a restart, and another for another database, so that
// a position kept from one is never taken for one of the other.
TEST(PostgresSchema, TheFeedsIdentityIsKeptByTheDatabaseAndDrawnAnewForAnother) {
  // Two schemas on the test server play the part of two databases, since each holds its own tables
  // and so its own identity row.
  TestSchema first{"identity_first"};
  TestSchema second{"identity_second"};
  // The store is a temporary that closes at the end of this statement; the identity is copied out
  // and outlives it.
  const FeedIdentity identity = first.open()->feed_identity();
  {
    auto again = first.open();
    ASSERT_EQ(saved(again->save_recipient(record_of("octocat"), 0, std::nullopt)), 1);
    // Checked after a save, so writing to the database does not change the identity either.
    EXPECT_EQ(again->feed_identity(), identity);
  }
  EXPECT_EQ(first.open()->feed_identity(), identity);
  EXPECT_NE(second.open()->feed_identity(), identity);
  EXPECT_EQ(first.sql().value("SELECT count(*) FROM change_feed_identity"), "1");
}

// Covers two cases: a complete schema marked as newer, whose data must stay, and a schema with
// nothing but a version table, which must not be filled up with this library's tables.
TEST(PostgresSchema, ANewerSchemaIsRefusedAndLeftAsItIs) {
  TestSchema schema{"newer"};
  {
    auto store = schema.open();
    ASSERT_EQ(saved(store->save_recipient(record_of("octocat"), 0, std::nullopt)), 1);
  }
  // One above the version 5 this library writes, which is the smallest step that counts as newer.
  schema.sql().run("UPDATE service_schema_version SET version = 6");
  const auto refused = PostgresStore::open(schema.options(), 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), StoreError::Code::Unavailable);
  // Compares the whole message, so the operation, both version numbers and the advice are all
  // fixed. Raising the schema version changes this text too.
  EXPECT_EQ(refused.error().message(),
            "PostgreSQL store: open: the database holds schema version 6, newer than version 5 "
            "of this library; nothing was changed (upgrade the library)");
  EXPECT_EQ(schema.sql().value("SELECT version FROM service_schema_version"), "6");
  EXPECT_EQ(schema.sql().value("SELECT count(*) FROM recipients"), "1");

  // A database holding only a newer version table gains no tables.
  TestSchema bare{"newer_bare"};
  // Written by hand and not through open(), so that the version table is the only table in the
  // schema.
  bare.sql().run("CREATE TABLE " + bare.name() +
                 ".service_schema_version (singleton boolean PRIMARY KEY DEFAULT true, "
                 "version integer NOT NULL)");
  bare.sql().run("INSERT INTO " + bare.name() + ".service_schema_version (version) VALUES (7)");
  const auto bare_refused = PostgresStore::open(bare.options(), 1);
  ASSERT_FALSE(bare_refused.has_value());
  EXPECT_THAT(bare_refused.error().message(), HasSubstr("schema version 7, newer"));
  // The one table is the version table created above. The count would rise if open created tables
  // before it read the version.
  EXPECT_EQ(bare.sql().value("SELECT count(*) FROM pg_tables WHERE schemaname = $1", {bare.name()}),
            "1");
}

// ---- Versions -------------------------------------------------------------

TEST(PostgresVersions, RaisingINT64MaxIsRefusedAndChangesNothing) {
  // Starts from an ordinary save at version 1 and lifts the row to the limit with SQL, since no
  // test could save that many times.
  TestSchema schema{"overflow"};
  auto store = schema.open();
  ASSERT_EQ(saved(store->save_recipient(record_of("octocat", "before"), 0, std::nullopt)), 1);
  schema.sql().run("UPDATE recipients SET version = 9223372036854775807");

  // Quotes the version that is really stored, so this is no conflict: the save is refused because
  // the next version does not fit in 64 bits.
  EXPECT_EQ(store->save_recipient(record_of("octocat", "after"), kMax, std::nullopt),
            (std::unexpected(version_limit_reached("octocat"))));
  auto loaded = expect_ok(store->load_recipient("octocat"), "load");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->record.version, kMax);
  // The text is still "before", so the refused save wrote none of its fields.
  EXPECT_EQ(loaded->record.profile_text_1, "before");

  // Quoting another version is an ordinary conflict.
  const auto refused = store->save_recipient(record_of("octocat", "after"), 1, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), StoreError::Code::VersionConflict);
  EXPECT_EQ(refused.error().conflict(),
            (VersionConflict{.expected_version = 1, .current_version = kMax}));

  // A batch holding the overflow keeps none of its saves.
  std::vector<RecipientSave> batch;
  // This entry would succeed by itself. It stands ahead of the overflowing one so that the check
  // below can tell whether a save already made in the batch is undone.
  batch.push_back({record_of("hubot"), 0});
  batch.push_back({record_of("octocat", "after"), kMax});
  // The batch reports the limit by throwing, whereas a single save returns it as an error.
  EXPECT_THROW((void)store->save_recipients(std::move(batch)), std::overflow_error);
  EXPECT_EQ(expect_ok(store->load_recipient("hubot"), "load"), std::nullopt);
  // The store goes on working.
  EXPECT_EQ(saved(store->save_recipient(record_of("hubot"), 0, std::nullopt)), 1);
}

TEST(PostgresVersions, ABatchSavesInOrderEachEntryAsASaveWould) {
  TestSchema schema{"batch"};
  auto store = schema.open();
  ASSERT_EQ(saved(store->save_recipient(record_of("octocat", "v1"), 0, std::nullopt)), 1);
  std::vector<RecipientSave> batch;
  batch.push_back({record_of("hubot", "h1"), 7});       // new: 1 whatever is quoted
  batch.push_back({record_of("octocat", "v2"), 1});     // match: 2
  batch.push_back({record_of("octocat", "stale"), 1});  // sees the entry before: conflict
  batch.push_back({record_of("octocat", "v3"), 2});     // 3
  // A conflict in one entry is that entry's outcome, not an error of the batch, and the entries
  // after it are still tried.
  const auto outcomes = expect_ok(store->save_recipients(std::move(batch)), "batch");
  ASSERT_EQ(outcomes.size(), 4U);
  EXPECT_EQ(outcomes[0], 1);
  EXPECT_EQ(outcomes[1], 2);
  // The third entry quotes 1, but the second has just raised octocat to 2, so the conflict holds
  // expected 1 and current 2.
  EXPECT_EQ(outcomes[2], (std::unexpected(VersionConflict{1, 2})));
  // The refused entry used up no version: octocat goes from 2 straight to 3.
  EXPECT_EQ(outcomes[3], 3);
  EXPECT_EQ(expect_ok(store->load_recipient("octocat"), "load")->record.profile_text_1, "v3");
  // An empty batch is a success with no outcomes, not an error.
  EXPECT_EQ(expect_ok(store->save_recipients({}), "empty batch").size(), 0U);
}

// ---- Values ---------------------------------------------------------------

TEST(PostgresValues, TenThousandEntryListsAndNotesRoundTrip) {
  TestSchema schema{"lists"};
  auto store = schema.open();
  constexpr int kEntries = 10'000;
  MergedRecipient record = record_of("octocat");
  RecipientLink link{.link_id = "l1", .recipient_key = "octocat"};
  std::vector<ConflictNote> notes;
  for (int index = 0; index < kEntries; ++index) {
    // Each text holds a zero byte and 0xff, which a PostgreSQL text column would not take, so the
    // values must travel as raw bytes. The zero byte is built by count because the literal "\0"
    // would be read as an empty string.
    std::string text = std::to_string(index) + std::string(1, '\0') + "\xff";
    record.profile_list_1.push_back(text);
    // Even entries are empty texts, which must keep their places in the list. The list ends up
    // with 10,001 entries, as record_of already put one in.
    record.missing_fields.push_back(index % 2 == 0 ? "" : text);
    link.labels.push_back(text);
    // The two remainders mix missing, empty and filled values: note 0 has no provider value and an
    // empty stored one, note 1 a provider value and no stored one, note 3 neither, note 5 a
    // provider value and an empty stored one.
    notes.push_back({.recipient = "octocat",
                     .field = text,
                     .provider_value = index % 3 == 0 ? std::nullopt : std::optional{text},
                     .stored_value = index % 5 == 0 ? std::optional<std::string>{""} : std::nullopt,
                     .message = text});
  }
  // The record is passed as a copy because it is compared with the loaded one below.
  ASSERT_EQ(saved(store->save_recipient(record, 0, std::nullopt)), 1);
  expect_ok(store->put_link(link), "put_link");
  expect_ok(store->store_conflict_notes("octocat", notes), "notes");

  const auto loaded = expect_ok(store->load_recipient("octocat"), "load");
  ASSERT_TRUE(loaded.has_value());
  // The first save made version 1, while the local record still has its default. Setting it lets
  // the whole record be compared at once.
  record.version = 1;
  EXPECT_EQ(loaded->record, record);
  EXPECT_THAT(loaded->links, ElementsAre(link));
  EXPECT_EQ(expect_ok(store->load_conflict_notes("octocat"), "notes"), notes);
}

TEST(PostgresValues, TextsThatLookLikeSqlAreKeptAsTheyAre) {
  TestSchema schema{"quoting"};
  auto store = schema.open();
  // The texts would close a quoted literal, name a statement parameter, read as hex input for
  // bytea, mix both kinds of quotes, or turn into a null. The third is the four characters \x00
  // and must come back as those four, not as one zero byte.
  const std::vector<std::string> keys = {"'; DROP TABLE recipients; --", "$1", "\\x00", "a'b\"c",
                                         "NULL"};
  for (const auto& key : keys) {
    SCOPED_TRACE(key);
    // The same text goes in as the key and as an ordinary field, so both ways into a statement are
    // tried.
    ASSERT_EQ(saved(store->save_recipient(record_of(key, key), 0, std::nullopt)), 1);
    const auto loaded = expect_ok(store->load_recipient(key), "load");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->record.profile_text_1, key);
  }
  // Five rows show that the table still exists and that no two of the texts were taken for the
  // same key.
  EXPECT_EQ(schema.sql().value("SELECT count(*) FROM recipients"), "5");
}

// ---- Connections ----------------------------------------------------------

// A TCP port on 127.0.0.1 that accepts connections and never answers.
class SilentListener {
 public:
  // The socket listens but accept is never called. The kernel completes the TCP handshake for
  // waiting connections on its own, so a client connects and then waits for a reply that does not
  // come.
  SilentListener() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    // The port stays zero, which makes the system choose a free one at bind; getsockname then
    // writes the chosen port into this address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Not const because getsockname takes the size through a pointer and writes the actual size
    // back.
    socklen_t length = sizeof address;
    // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(socket_, 4) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      // A constructor cannot use ASSERT, so the failure is only recorded and construction goes on.
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
    }
    // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
    port_ = ntohs(address.sin_port);
  }
  // The destructor closes the descriptor, so a copy would lead to closing it twice.
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  SilentListener(SilentListener&&) = delete;
  SilentListener& operator=(SilentListener&&) = delete;
  ~SilentListener() { ::close(socket_); }
  [[nodiscard]] int port() const noexcept { return port_; }

 private:
  int socket_;
  int port_ = 0;
};

// Opens a store with each kind of bad connection string and checks the error code, the prefix, the
// absence of the password and the time taken.
TEST(PostgresConnection, AServerThatCannotBeReachedIsUnavailableInBoundedTimeWithoutSecrets) {
  // Lives to the end of the test, so its port stays open while the second case tries to connect.
  const SilentListener silent;
  struct Case {
    const char* name;
    std::string conninfo;
  };
  // Only the silent server needs the connect timeout to end the attempt. The two unparsable
  // strings fail before any connection: one has a keyword without a value, the other an invalid
  // percent escape.
  const std::vector<Case> cases = {
      {"no socket", "host=/nonexistent/folder port=5432 user=u password=sekrit-p4ss dbname=d"},
      {"silent server", "host=127.0.0.1 port=" + std::to_string(silent.port()) +
                            " user=u password=sekrit-p4ss dbname=d"},
      {"URI", "postgresql://u:sekrit-p4ss@/d?host=/nonexistent/folder"},
      {"unparsable", "host=/nonexistent password=sekrit-p4ss user"},
      {"unparsable URI", "postgresql://u:sekrit-p4ss@/d?nonsense%zz=1"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    const auto started = std::chrono::steady_clock::now();
    const auto opened = PostgresStore::open(
        {.conninfo = each.conninfo, .connect_timeout = std::chrono::milliseconds{300}}, 1);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().code(), StoreError::Code::Unavailable);
    EXPECT_THAT(opened.error().message(), HasSubstr("PostgreSQL store: open: "));
    // Looks for the first part of the password only, so a message that cut it short would be
    // caught as well.
    EXPECT_THAT(opened.error().message(), Not(HasSubstr("sekrit")));
    // An error about a string that cannot be parsed may quote what it stumbled on, so the
    // connection string as a whole must not appear either.
    EXPECT_THAT(opened.error().message(), Not(HasSubstr(each.conninfo)));
    // Bounded, not hung: well under any test timeout.
    EXPECT_LT(took, std::chrono::seconds{5});
  }
}

// A second session holds a row lock that makes the store's save wait until the statement timeout
// ends it. The store has a single connection, so the save at the end shows that this connection or
// its replacement is usable again.
TEST(PostgresConnection, AStatementWaitingTooLongIsUnavailableAndTheStoreGoesOn) {
  TestSchema schema{"timeout"};
  PostgresOptions options = schema.options();
  // Long enough for opening, which may wait for other stores creating their
  // schemas at the same moment; far shorter than the test's bound.
  options.statement_timeout = std::chrono::milliseconds{1500};
  auto store = expect_ok(PostgresStore::open(options, 1), "open");
  ASSERT_EQ(saved(store->save_recipient(record_of("octocat"), 0, std::nullopt)), 1);

  // The row locks last until the ROLLBACK below, which works only because sql() keeps to one
  // session across these calls.
  schema.sql().run("BEGIN");
  schema.sql().run("SELECT * FROM recipients FOR UPDATE");
  // The result is kept and looked at only after the ROLLBACK, so a helper that throws cannot leave
  // the row locked.
  const auto blocked = store->save_recipient(record_of("octocat", "new"), 1, std::nullopt);
  schema.sql().run("ROLLBACK");
  const StoreError error = unavailable_of(blocked);
  EXPECT_EQ(error.code(), StoreError::Code::Unavailable);
  EXPECT_THAT(error.message(), HasSubstr("PostgreSQL store: save_recipient: "));
  // The SQLSTATE of a cancelled query, which PostgreSQL raises when a statement timeout expires.
  // It shows that the server ended the statement, rather than the connection failing.
  EXPECT_THAT(error.message(), HasSubstr("57014"));

  // Version 1 is still the right one to quote, so the save that timed out changed nothing.
  EXPECT_EQ(saved(store->save_recipient(record_of("octocat", "new"), 1, std::nullopt)), 2);
}

TEST(PostgresConnection, AfterItsConnectionIsKilledTheNextCallConnectsAgain) {
  TestSchema schema{"reconnect"};
  PostgresOptions options = schema.options();
  // The process id keeps two runs on the same server from ending each other's connections.
  const std::string name = "reconnect_" + std::to_string(::getpid());
  // Appended as one more keyword and value, so the leading space is needed and the test options
  // must not be in URI form.
  options.conninfo += " application_name=" + name;
  auto store = expect_ok(PostgresStore::open(options, 1), "open");
  ASSERT_EQ(saved(store->save_recipient(record_of("octocat"), 0, std::nullopt)), 1);

  // Ends the server process behind each connection of that name. A count of 1 shows that the store
  // holds a single connection and that the name found it; with 0 the rest of the test would prove
  // nothing.
  EXPECT_EQ(schema.sql().value("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                               "WHERE application_name = $1",
                               {name}),
            "1");
  // The call that meets the dead connection may fail; the next one works.
  (void)store->ping();
  expect_ok(store->ping(), "ping");
  // Quotes version 1, made before the connection was lost, and gets 2: committed data outlives the
  // connection.
  EXPECT_EQ(saved(store->save_recipient(record_of("octocat", "again"), 1, std::nullopt)), 2);
  EXPECT_EQ(expect_ok(store->load_recipient("octocat"), "load")->record.profile_text_1, "again");
}

TEST(PostgresConnection, SnapshotIsBuiltFromOneLoad) {
  TestSchema schema{"snapshot"};
  auto store = schema.open();
  ASSERT_EQ(saved(store->save_recipient(record_of("octocat"), 0, std::nullopt)), 1);
  // Link l2 is stored first and carries a preferred value and, below, the active item. Link l1 has
  // neither, though its id sorts first.
  expect_ok(store->put_link({.link_id = "l2", .recipient_key = "octocat", .preferred_value = "p"}),
            "link");
  expect_ok(store->put_link({.link_id = "l1", .recipient_key = "octocat", .extra_value = "e"}),
            "link");
  expect_ok(store->put_item({.item_id = "i1", .link_id = "l2", .label = "one", .active = true}),
            "item");
  const auto snapshot = get_recipient_snapshot(*store, "octocat");
  ASSERT_TRUE(snapshot.has_value());
  auto loaded = expect_ok(store->load_recipient("octocat"), "load");
  // Nothing is written between the two reads, so a snapshot built here from a separate load must
  // equal the one the store operation returned.
  EXPECT_EQ(*snapshot, build_recipient_snapshot(std::move(*loaded)));
  // The primary link is l2, so it is not simply the one with the lowest id.
  EXPECT_EQ(snapshot->primary_link_id, "l2");
  // A login that was never saved gives the not-found error naming that login, not an empty
  // snapshot.
  EXPECT_EQ(get_recipient_snapshot(*store, "nobody").error(), recipient_not_found("nobody"));
}

}  // namespace
}  // namespace service
