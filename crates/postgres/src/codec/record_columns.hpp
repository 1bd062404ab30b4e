#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <libpq-fe.h>

#include "codec/binary_codec.hpp"
#include "service/records/fields.hpp"

// A described record as table columns, one column per field: the column is
// named as the field, a nested record's columns as "<field>_<its field>".
// Texts are bytea (any bytes), lists of texts bytea[], optional texts
// nullable bytea; nothing else is nullable.
namespace service::pg {

// One column of a record's table.
struct Column {
  std::string name;
  std::string type;  // with NOT NULL where the field cannot be absent
};

namespace detail {

template <typename Member>
constexpr std::string_view column_type() {
  if constexpr (std::is_same_v<Member, std::string>) {
    return "bytea NOT NULL";
  } else if constexpr (std::is_same_v<Member, std::optional<std::string>>) {
    return "bytea";
  } else if constexpr (std::is_same_v<Member, std::vector<std::string>>) {
    return "bytea[] NOT NULL";
  } else if constexpr (std::is_same_v<Member, std::int64_t>) {
    return "bigint NOT NULL";
  } else if constexpr (std::is_same_v<Member, bool>) {
    return "boolean NOT NULL";
  } else {
    static_assert(DescribedRecord<Member>, "a field type the PostgreSQL store cannot keep");
    return "";
  }
}

template <typename Record>
void append_columns(std::vector<Column>& out, const std::string& prefix) {
  const Record sample{};
  for_each_field(sample, [&](std::string_view name, const auto& member) {
    using Member = std::remove_cvref_t<decltype(member)>;
    std::string column = prefix + std::string{name};
    if constexpr (DescribedRecord<Member>) {
      append_columns<Member>(out, column + "_");
    } else {
      out.push_back({std::move(column), std::string{column_type<Member>()}});
    }
  });
}

// The member type of a field.
template <typename Record, typename Member>
Member member_type_of(const Field<Record, Member>&);

}  // namespace detail

// The number of columns of `Record`: one per field, a nested record's own.
template <typename Record>
[[nodiscard]] constexpr int column_count();

namespace detail {

template <typename Member>
constexpr int member_columns() {
  if constexpr (DescribedRecord<Member>) {
    return column_count<Member>();
  } else {
    return 1;
  }
}

template <typename Fields>
struct FieldColumns;

template <typename... Fields>
struct FieldColumns<std::tuple<Fields...>> {
  static constexpr int value =
      (0 + ... + member_columns<decltype(member_type_of(std::declval<Fields>()))>());
};

}  // namespace detail

template <typename Record>
constexpr int column_count() {
  return detail::FieldColumns<std::remove_cvref_t<decltype(RecordFields<Record>::list)>>::value;
}

// The columns of `Record`, in field order.
template <typename Record>
[[nodiscard]] std::vector<Column> columns_of() {
  std::vector<Column> out;
  detail::append_columns<Record>(out, "");
  return out;
}

// Adds the fields of `record` to `params`, in column order, skipping the
// columns `skip` names (e.g. a column the store assigns itself).
template <typename Record, typename Skip>
void add_fields(const Record& record, Params& params, Skip skip, const std::string& prefix = "") {
  for_each_field(record, [&](std::string_view name, const auto& member) {
    using Member = std::remove_cvref_t<decltype(member)>;
    const std::string column = prefix + std::string{name};
    if constexpr (DescribedRecord<Member>) {
      add_fields(member, params, skip, column + "_");
    } else if (skip(column)) {
      return;
    } else if constexpr (std::is_same_v<Member, std::string>) {
      params.add_bytes(member);
    } else if constexpr (std::is_same_v<Member, std::optional<std::string>>) {
      params.add_optional_bytes(member);
    } else if constexpr (std::is_same_v<Member, std::vector<std::string>>) {
      params.add_bytes_list(member);
    } else if constexpr (std::is_same_v<Member, std::int64_t>) {
      params.add_int64(member);
    } else if constexpr (std::is_same_v<Member, bool>) {
      params.add_bool(member);
    }
  });
}

// Adds the fields of `record` to `params`, in column order.
template <typename Record>
void add_fields(const Record& record, Params& params) {
  add_fields(record, params, [](std::string_view) { return false; });
}

// Adds one bytea[] per field of `records` (all texts), in column order:
// the columns of many rows at once, for unnest().
template <typename Record>
void add_field_arrays(const std::vector<Record>& records, Params& params) {
  std::apply(
      [&](const auto&... field) {
        (
            [&] {
              std::vector<std::optional<std::string_view>> column;
              column.reserve(records.size());
              for (const Record& record : records) {
                const auto& member = record.*(field.member);
                using Member = std::remove_cvref_t<decltype(member)>;
                if constexpr (std::is_same_v<Member, std::string>) {
                  column.emplace_back(member);
                } else {
                  static_assert(std::is_same_v<Member, std::optional<std::string>>,
                                "only text fields go into a column array");
                  column.push_back(member ? std::optional<std::string_view>{*member}
                                          : std::nullopt);
                }
              }
              params.add_optional_bytes_list(column);
            }(),
            ...);
      },
      RecordFields<Record>::list);
}

// The records whose fields (all texts) `add_field_arrays` put one array per
// field into `row` of `result`, from column `first` on; every array must
// have as many entries.
template <typename Record>
[[nodiscard]] std::vector<Record> read_field_arrays(const PGresult* result, int row, int first) {
  std::vector<Record> records;
  int column = first;
  bool sized = false;
  std::apply(
      [&](const auto&... field) {
        (
            [&] {
              auto entries = read_optional_bytes_list(result, row, column++);
              if (!sized) {
                records.resize(entries.size());
                sized = true;
              } else if (entries.size() != records.size()) {
                throw DecodeError("PostgreSQL store: the note columns differ in length");
              }
              for (std::size_t index = 0; index < entries.size(); ++index) {
                auto& member = records[index].*(field.member);
                using Member = std::remove_cvref_t<decltype(member)>;
                if constexpr (std::is_same_v<Member, std::string>) {
                  if (!entries[index]) {
                    throw DecodeError("PostgreSQL store: a required note field is NULL");
                  }
                  member = std::move(*entries[index]);
                } else {
                  member = std::move(entries[index]);
                }
              }
            }(),
            ...);
      },
      RecordFields<Record>::list);
  return records;
}

// Reads the fields of `record` from `row` of `result`, from `column` on,
// in column order; leaves `column` past the last one read.
template <typename Record>
void read_fields(const PGresult* result, int row, int& column, Record& record) {
  for_each_field(record, [&](std::string_view, auto& member) {
    using Member = std::remove_cvref_t<decltype(member)>;
    if constexpr (DescribedRecord<Member>) {
      read_fields(result, row, column, member);
    } else if constexpr (std::is_same_v<Member, std::string>) {
      member = read_bytes(result, row, column++);
    } else if constexpr (std::is_same_v<Member, std::optional<std::string>>) {
      member = read_optional_bytes(result, row, column++);
    } else if constexpr (std::is_same_v<Member, std::vector<std::string>>) {
      member = read_bytes_list(result, row, column++);
    } else if constexpr (std::is_same_v<Member, std::int64_t>) {
      member = read_int64(result, row, column++);
    } else if constexpr (std::is_same_v<Member, bool>) {
      member = read_bool(result, row, column++);
    }
  });
}

}  // namespace service::pg
