#pragma once

// Readable failure output for the library's records: GoogleTest finds this
// printer by argument-dependent lookup and prints a record field by field,
// by the record's own description of its fields, instead of as bytes.
#include <ostream>
#include <string_view>

#include <gtest/gtest.h>

#include "service/service.hpp"

namespace service {

// Writes `{name=value, ...}` for every described field of `record`, nested
// records the same way.
template <DescribedRecord Record>
void PrintTo(const Record& record, std::ostream* out) {
  *out << '{';
  std::string_view separator;
  for_each_field(record, [&](std::string_view name, const auto& member) {
    *out << separator << name << '=' << ::testing::PrintToString(member);
    separator = ", ";
  });
  *out << '}';
}

// Writes a field's source by its client name, e.g. `manual_override`.
inline void PrintTo(FieldSource source, std::ostream* out) {
  *out << field_source_name(source);
}

// Writes a feed entry's kind by its client name, e.g. `merge`.
inline void PrintTo(FeedEntryKind kind, std::ostream* out) {
  *out << feed_entry_kind_name(kind);
}

// Writes a feed entry as `{position kind login vversion actor=... id=...}`.
inline void PrintTo(const FeedEntry& entry, std::ostream* out) {
  *out << '{' << entry.position << ' ' << feed_entry_kind_name(entry.kind) << ' '
       << ::testing::PrintToString(entry.login);
  if (entry.version) {
    *out << " v" << *entry.version;
  }
  *out << " actor=" << ::testing::PrintToString(entry.actor);
  if (entry.link_id) {
    *out << " link=" << ::testing::PrintToString(*entry.link_id);
  }
  if (entry.item_id) {
    *out << " item=" << ::testing::PrintToString(*entry.item_id);
  }
  *out << " at=" << entry.saved_at.time_since_epoch().count() << '}';
}

}  // namespace service
