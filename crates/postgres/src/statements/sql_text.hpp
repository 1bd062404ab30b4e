#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "codec/record_columns.hpp"
#include "text.hpp"

// Pieces of the store's SQL, built from a record's columns.
namespace service::pg {

// "a, b, c": the names, each prefixed by `qualifier`.
[[nodiscard]] inline std::string name_list(const std::vector<Column>& columns,
                                           std::string_view qualifier = "") {
  std::string out;
  for (const auto& column : columns) {
    out += concat(out.empty() ? "" : ", ", qualifier, column.name);
  }
  return out;
}

// "a bytea NOT NULL, b bigint NOT NULL, ...".
[[nodiscard]] inline std::string definitions(const std::vector<Column>& columns) {
  std::string out;
  for (const auto& column : columns) {
    out += concat(out.empty() ? "" : ", ", column.name, " ", column.type);
  }
  return out;
}

// "a bytea[] NOT NULL, ...": a column holding the field of many records
// (text fields only; an absent text is a NULL entry), each name prefixed by
// `prefix`.
[[nodiscard]] inline std::string array_definitions(const std::vector<Column>& columns,
                                                   std::string_view prefix = "") {
  std::string out;
  for (const auto& column : columns) {
    out += concat(out.empty() ? "" : ", ", prefix, column.name, " bytea[] NOT NULL");
  }
  return out;
}

// "$first, $first+1, ...": `count` parameters.
[[nodiscard]] inline std::string placeholders(std::size_t count, std::size_t first = 1) {
  std::string out;
  for (std::size_t index = 0; index < count; ++index) {
    out += concat(index == 0 ? "" : ", ", "$", first + index);
  }
  return out;
}

// "c = EXCLUDED.c, ...": every column named.
[[nodiscard]] inline std::string replace_all(const std::vector<Column>& columns) {
  std::string out;
  for (const auto& column : columns) {
    out += concat(out.empty() ? "" : ", ", column.name, " = EXCLUDED.", column.name);
  }
  return out;
}

// The digest column of a key column.
[[nodiscard]] inline std::string digest_of(std::string_view column) {
  return concat(column, "_sha256");
}

// "<key>_sha256 = $1 AND <key> = $2", each name prefixed by `qualifier`.
[[nodiscard]] inline std::string key_matches(std::string_view key,
                                             std::string_view qualifier = "") {
  return concat(qualifier, digest_of(key), " = $1 AND ", qualifier, key, " = $2");
}

// The columns of `columns`, each name prefixed by `prefix`.
[[nodiscard]] inline std::vector<Column> prefixed(std::vector<Column> columns,
                                                  std::string_view prefix) {
  for (auto& column : columns) {
    column.name = concat(prefix, column.name);
  }
  return columns;
}

// The notes' row: $1 the digest, $2 the key, then the field arrays from
// `first`, inserted from `source` (a FROM clause and condition, or empty).
[[nodiscard]] inline std::string notes_upsert(const std::vector<Column>& note, std::size_t first,
                                              std::string_view source) {
  return concat("INSERT INTO conflict_notes (recipient_key_sha256, recipient_key, ",
                name_list(note), ") SELECT $1, $2, ", placeholders(note.size(), first), source,
                " ON CONFLICT (recipient_key_sha256) DO UPDATE SET recipient_key = "
                "EXCLUDED.recipient_key, ",
                replace_all(note));
}

}  // namespace service::pg
