/*
 * Stores versioned recipients in an SQLite database held in memory, one row per login. The
 * constructor creates the table and prepares four statements that live as long as the store;
 * save() and load() bind, step and reset them. save() first tries a conditional update, and if no
 * row changed it reads the stored version to tell a conflict from a new login, which it inserts.
 * The statements keep their bindings and position between calls, so calls on one store must not
 * overlap.
 */
#include "sqlite_store.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace service::bench {

namespace {

// The columns after `login` and `version`, in this order, in every statement.
constexpr const char* kCreate =
    "CREATE TABLE recipients (login TEXT PRIMARY KEY NOT NULL, version INTEGER NOT NULL,"
    " github_id TEXT, shopify_customer_id TEXT, shopify_order_id TEXT, discord_username TEXT,"
    " profile_text_1 TEXT, missing_fields BLOB NOT NULL, detected INTEGER NOT NULL,"
    " message TEXT, override_discord_username TEXT, profile_text_5 TEXT, profile_text_7 TEXT,"
    " profile_text_8 TEXT, profile_list_1 BLOB NOT NULL, profile_list_2 BLOB NOT NULL)"
    " WITHOUT ROWID";
// The version test and the increment are one statement, so a stale version changes no row.
// Parameters 3 to 16 have the same meaning as in the insert, which lets bind_fields() serve both;
// ?2 is the expected version here and the new version there.
constexpr const char* kUpdate =
    "UPDATE recipients SET version = version + 1, github_id = ?3, shopify_customer_id = ?4,"
    " shopify_order_id = ?5, discord_username = ?6, profile_text_1 = ?7, missing_fields = ?8,"
    " detected = ?9, message = ?10, override_discord_username = ?11, profile_text_5 = ?12,"
    " profile_text_7 = ?13, profile_text_8 = ?14, profile_list_1 = ?15, profile_list_2 = ?16"
    " WHERE login = ?1 AND version = ?2";
// Names no columns, so the values must follow the column order of the CREATE statement. The 15
// fields need 16 columns because the discrepancy takes two.
constexpr const char* kInsert =
    "INSERT INTO recipients VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14,"
    " ?15, ?16)";
constexpr const char* kVersion = "SELECT version FROM recipients WHERE login = ?1";
// load() reads these columns by position, counted from 0: version is 0 and profile_list_2 is 14.
// Inserting a column in the middle shifts the numbers after it. The login is left out, as the
// caller already has it.
constexpr const char* kSelect =
    "SELECT version, github_id, shopify_customer_id, shopify_order_id, discord_username,"
    " profile_text_1, missing_fields, detected, message, override_discord_username,"
    " profile_text_5, profile_text_7, profile_text_8, profile_list_1, profile_list_2"
    " FROM recipients WHERE login = ?1";

// The statements above name every field of a merged record by hand, so a
// field the record gains stops the build here until it has its column.
static_assert(field_count<MergedRecipient> == 15 && field_count<Discrepancy> == 2 &&
                  field_count<ManualOverrides> == 1,
              "every field of MergedRecipient needs its column in the statements above");

// SQLITE_DONE and SQLITE_ROW are the normal results of a step. The message belongs to the
// connection's latest failure, so check a status before making further calls on `db`.
void check(int status, sqlite3* db) {
  if (status != SQLITE_OK && status != SQLITE_DONE && status != SQLITE_ROW) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
}

// Lists are kept as one blob: each entry's length in four bytes, then its bytes.
std::string encode_list(const std::vector<std::string>& list) {
  std::string blob;
  for (const std::string& entry : list) {
    // The length is stored in the machine's own byte order, which is enough because decode_list()
    // reads it in the same process. The list {"ab", "c"} becomes 4 + 2 + 4 + 1 = 11 bytes; an
    // empty list becomes an empty blob, while an empty entry still takes four bytes.
    const auto size = std::bit_cast<std::array<char, sizeof(std::uint32_t)>>(
        static_cast<std::uint32_t>(entry.size()));
    blob.append(size.data(), size.size()).append(entry);
  }
  return blob;
}

// Accepts just what encode_list() wrote, since a length that runs past the end of the blob would
// break the precondition of remove_prefix().
std::vector<std::string> decode_list(std::string_view blob) {
  std::vector<std::string> list;
  while (!blob.empty()) {
    std::uint32_t length = 0;
    // Copied with memcpy because a length can start at an unaligned address: in the 11-byte
    // example of encode_list() the second one is at offset 6.
    std::memcpy(&length, blob.data(), sizeof length);
    blob.remove_prefix(sizeof length);
    list.emplace_back(blob.substr(0, length));
    blob.remove_prefix(length);
  }
  return list;
}

void bind_text(sqlite3_stmt* statement, int index, std::string_view text) {
  // SQLITE_STATIC makes SQLite keep the pointer instead of a copy, so the text has to stay alive
  // and unchanged until the statement has been stepped. The explicit size means that no terminator
  // is needed.
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

void bind_optional(sqlite3_stmt* statement, int index, const std::optional<std::string>& text) {
  if (text) {
    bind_text(statement, index, *text);
  } else {
    // Needed even though there is no value: a reset keeps old bindings, so without this the text
    // of the previously saved record would be written again.
    sqlite3_bind_null(statement, index);
  }
}

// Binds parameters 3 to 16 from `record`; the encoded lists must outlive the step.
void bind_fields(sqlite3_stmt* statement, const MergedRecipient& record,
                 const std::array<std::string, 3>& lists) {
  bind_optional(statement, 3, record.github_id);
  bind_optional(statement, 4, record.shopify_customer_id);
  bind_optional(statement, 5, record.shopify_order_id);
  bind_optional(statement, 6, record.discord_username);
  bind_optional(statement, 7, record.profile_text_1);
  // An empty std::string still has a non-null data(), so an empty list is bound as a blob of
  // length zero and satisfies the NOT NULL column.
  sqlite3_bind_blob(statement, 8, lists[0].data(), static_cast<int>(lists[0].size()),
                    SQLITE_STATIC);
  sqlite3_bind_int(statement, 9, record.discrepancy.detected ? 1 : 0);
  bind_optional(statement, 10, record.discrepancy.message);
  bind_optional(statement, 11, record.manual_overrides.discord_username);
  bind_optional(statement, 12, record.profile_text_5);
  bind_optional(statement, 13, record.profile_text_7);
  bind_optional(statement, 14, record.profile_text_8);
  sqlite3_bind_blob(statement, 15, lists[1].data(), static_cast<int>(lists[1].size()),
                    SQLITE_STATIC);
  sqlite3_bind_blob(statement, 16, lists[2].data(), static_cast<int>(lists[2].size()),
                    SQLITE_STATIC);
}

std::optional<std::string> column_optional(sqlite3_stmt* statement, int column) {
  // Keeps an absent text apart from an empty one, which has type TEXT and comes back as an empty
  // string.
  if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
    return std::nullopt;
  }
  // SQLite hands out text as unsigned char.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  // Copies the text because SQLite's pointer ends with the next step or reset. The size is asked
  // for after the text, the order SQLite recommends, so that it belongs to the converted value.
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

std::vector<std::string> column_list(sqlite3_stmt* statement, int column) {
  const auto* blob = static_cast<const char*>(sqlite3_column_blob(statement, column));
  // For a blob of length zero SQLite returns a null pointer and size 0, which form a valid empty
  // view and decode to an empty list.
  return decode_list({blob, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))});
}

// Steps a statement that returns no row and makes it ready for the next use.
int run(sqlite3_stmt* statement, sqlite3* db) {
  const int status = sqlite3_step(statement);
  // Reset comes before the check, which may throw, so that the statement can be bound again after
  // a failure too.
  sqlite3_reset(statement);
  check(status, db);
  return status;
}

}  // namespace

SqliteStore::SqliteStore() {
  check(sqlite3_open(":memory:", &db_), db_);
  // The table must exist before the statements are prepared, as SQLite resolves their table and
  // column names at that point.
  check(sqlite3_exec(db_, kCreate, nullptr, nullptr, nullptr), db_);
  check(sqlite3_prepare_v2(db_, kUpdate, -1, &update_, nullptr), db_);
  check(sqlite3_prepare_v2(db_, kInsert, -1, &insert_, nullptr), db_);
  check(sqlite3_prepare_v2(db_, kVersion, -1, &version_, nullptr), db_);
  check(sqlite3_prepare_v2(db_, kSelect, -1, &select_, nullptr), db_);
}

SqliteStore::~SqliteStore() {
  // Finalized before the close, because sqlite3_close() refuses to close a connection that still
  // has statements.
  for (sqlite3_stmt* statement : {update_, insert_, version_, select_}) {
    sqlite3_finalize(statement);
  }
  sqlite3_close(db_);
}

std::expected<std::int64_t, VersionConflict> SqliteStore::save(const MergedRecipient& record,
                                                               std::int64_t expected_version) {
  // Declared ahead of the bindings so that the blobs outlive both the update and the insert.
  // bind_fields() expects exactly this order.
  const std::array<std::string, 3> lists = {encode_list(record.missing_fields),
                                            encode_list(record.profile_list_1),
                                            encode_list(record.profile_list_2)};
  // The largest version has no successor, so the update is skipped and the lookup below decides
  // between overflow, conflict and insert.
  if (expected_version != std::numeric_limits<std::int64_t>::max()) {
    bind_text(update_, 1, record.github_login);
    sqlite3_bind_int64(update_, 2, expected_version);
    bind_fields(update_, record, lists);
    run(update_, db_);
    // The login is the primary key, so the count is 0 or 1. With version 3 stored, expecting 3
    // changes one row and returns 4; expecting 2 changes none and ends as a conflict of 2 against
    // 3.
    if (sqlite3_changes(db_) == 1) {
      return expected_version + 1;
    }
  }
  bind_text(version_, 1, record.github_login);
  const int found = sqlite3_step(version_);
  if (found == SQLITE_ROW) {
    // Read before the reset, which gives up the current row.
    const std::int64_t current = sqlite3_column_int64(version_, 0);
    sqlite3_reset(version_);
    // Equal versions can reach this point just when the update was skipped for the largest value;
    // otherwise the update would have matched the row.
    if (current == expected_version) {
      throw std::overflow_error("recipient version counter overflow");
    }
    return std::unexpected(
        VersionConflict{.expected_version = expected_version, .current_version = current});
  }
  sqlite3_reset(version_);
  check(found, db_);
  // No row has this login, so it starts at version 1, whatever version the caller expected.
  bind_text(insert_, 1, record.github_login);
  sqlite3_bind_int64(insert_, 2, 1);
  bind_fields(insert_, record, lists);
  run(insert_, db_);
  return 1;
}

std::optional<MergedRecipient> SqliteStore::load(std::string_view login) {
  bind_text(select_, 1, login);
  const int status = sqlite3_step(select_);
  // No row leads to an empty result, whereas an error makes check() throw; the statement is reset
  // first in both cases.
  if (status != SQLITE_ROW) {
    sqlite3_reset(select_);
    check(status, db_);
    return std::nullopt;
  }
  MergedRecipient record{
      .github_login = std::string(login),
      .github_id = column_optional(select_, 1),
      .shopify_customer_id = column_optional(select_, 2),
      .shopify_order_id = column_optional(select_, 3),
      .discord_username = column_optional(select_, 4),
      .profile_text_1 = column_optional(select_, 5),
      .missing_fields = column_list(select_, 6),
      .discrepancy = {.detected = sqlite3_column_int(select_, 7) != 0,
                      .message = column_optional(select_, 8)},
      .manual_overrides = {.discord_username = column_optional(select_, 9)},
      .version = sqlite3_column_int64(select_, 0),
      .profile_text_5 = column_optional(select_, 10),
      .profile_text_7 = column_optional(select_, 11),
      .profile_text_8 = column_optional(select_, 12),
      .profile_list_1 = column_list(select_, 13),
      .profile_list_2 = column_list(select_, 14),
  };
  // The fields above are copied out while the statement still stands on its row, so the reset has
  // to wait until the record is complete.
  sqlite3_reset(select_);
  return record;
}

// SQLite counts this for the whole process and not per store, so the cost of one store is the
// difference between two readings.
std::int64_t SqliteStore::memory_used() {
  return sqlite3_memory_used();
}

}  // namespace service::bench
