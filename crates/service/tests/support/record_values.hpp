#pragma once

// Records with every field set at once, walked by the records' own
// descriptions of their fields, so that a field added later is set too.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/records/fields.hpp"

namespace service::support {

// Sets every text of `record` to `text`, every optional text present with
// `text`, every list to the one entry `text` and every flag, nested records
// field by field; integers stay as they are.
template <DescribedRecord Record>
void fill_with(Record& record, const std::string& text) {
  for_each_field(record, [&text]<typename Member>(std::string_view, Member& member) {
    if constexpr (std::same_as<Member, std::string> ||
                  std::same_as<Member, std::optional<std::string>>) {
      member = text;
    } else if constexpr (std::same_as<Member, std::vector<std::string>>) {
      member = {text};
    } else if constexpr (std::same_as<Member, bool>) {
      member = true;
    } else if constexpr (!std::same_as<Member, std::int64_t>) {
      fill_with(member, text);
    }
  });
}

// A record of `Record` filled with `text` by `fill_with`.
template <DescribedRecord Record>
Record filled_with(const std::string& text) {
  Record record{};
  fill_with(record, text);
  return record;
}

// Whether every field of `record` holds its default: empty texts and
// lists, absent optional texts, false flags, zero integers.
template <DescribedRecord Record>
bool all_fields_default(const Record& record) {
  bool all_default = true;
  for_each_field(record, [&all_default]<typename Member>(std::string_view, const Member& member) {
    if constexpr (DescribedRecord<Member>) {
      all_default = all_default && all_fields_default(member);
    } else {
      all_default = all_default && member == Member{};
    }
  });
  return all_default;
}

}  // namespace service::support
