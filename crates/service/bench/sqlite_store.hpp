#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "service/service.hpp"

namespace service::bench {

// The embedded store a user would otherwise reach for: SQLite in memory, one
// table with a version column, every statement prepared once. Saves follow
// the same version rules as `RecipientRepository::save_recipient`.
class SqliteStore {
 public:
  SqliteStore();
  ~SqliteStore();
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  std::expected<std::int64_t, VersionConflict> save(const MergedRecipient& record,
                                                    std::int64_t expected_version);
  std::optional<MergedRecipient> load(std::string_view login);

  // Bytes SQLite holds on its heap now.
  static std::int64_t memory_used();

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* update_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* version_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
};

}  // namespace service::bench
