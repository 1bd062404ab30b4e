/*
 * Gives the service records PrintTo overloads that write named fields in braces to the stream
 * GoogleTest passes in. Fields handed to PrintToString come out quoted if they are strings and
 * marked as empty if they are absent optionals, so "" and nullopt look different in a failure;
 * numbers and bools are streamed directly. A nested record, such as the discrepancy inside a
 * merged recipient, goes back through PrintToString and so reaches its own overload here.
 */
#pragma once

// Readable failure output for the library's records: GoogleTest finds these
// by argument-dependent lookup and prints field by field instead of bytes.
#include <ostream>

#include <gtest/gtest.h>

#include "service/service.hpp"

namespace service {

inline void PrintTo(const ConflictNote& note, std::ostream* out) {
  using ::testing::PrintToString;
  *out << "{recipient=" << PrintToString(note.recipient) << ", field=" << PrintToString(note.field)
       << ", provider_value=" << PrintToString(note.provider_value)
       << ", stored_value=" << PrintToString(note.stored_value)
       << ", message=" << PrintToString(note.message) << "}";
}

// The flag is a bare bool, so it shows as 1 or 0 unless the stream has boolalpha set.
inline void PrintTo(const Discrepancy& discrepancy, std::ostream* out) {
  *out << "{detected=" << discrepancy.detected
       << ", message=" << ::testing::PrintToString(discrepancy.message) << "}";
}

// A field that takes part in comparison but is left out here would let two unequal records print
// alike, so a new field belongs in this list too. The override is written with a dotted name
// because ManualOverrides has no overload of its own here.
inline void PrintTo(const MergedRecipient& record, std::ostream* out) {
  using ::testing::PrintToString;
  *out << "{github_login=" << PrintToString(record.github_login)
       << ", github_id=" << PrintToString(record.github_id)
       << ", shopify_customer_id=" << PrintToString(record.shopify_customer_id)
       << ", shopify_order_id=" << PrintToString(record.shopify_order_id)
       << ", discord_username=" << PrintToString(record.discord_username)
       << ", profile_text_1=" << PrintToString(record.profile_text_1)
       << ", missing_fields=" << PrintToString(record.missing_fields)
       << ", discrepancy=" << PrintToString(record.discrepancy)
       << ", manual_overrides.discord_username="
       << PrintToString(record.manual_overrides.discord_username) << ", version=" << record.version
       << ", profile_text_5=" << PrintToString(record.profile_text_5)
       << ", profile_text_7=" << PrintToString(record.profile_text_7)
       << ", profile_text_8=" << PrintToString(record.profile_text_8)
       << ", profile_list_1=" << PrintToString(record.profile_list_1)
       << ", profile_list_2=" << PrintToString(record.profile_list_2) << "}";
}

inline void PrintTo(const RecipientLink& link, std::ostream* out) {
  using ::testing::PrintToString;
  *out << "{link_id=" << PrintToString(link.link_id)
       << ", recipient_key=" << PrintToString(link.recipient_key)
       << ", labels=" << PrintToString(link.labels)
       << ", preferred_value=" << PrintToString(link.preferred_value)
       << ", extra_value=" << PrintToString(link.extra_value) << ", stamp=" << link.stamp << "}";
}

// An inactive item ends in active=0, which helps when a list mismatch comes from the active
// filter.
inline void PrintTo(const LinkedItem& item, std::ostream* out) {
  using ::testing::PrintToString;
  *out << "{item_id=" << PrintToString(item.item_id) << ", link_id=" << PrintToString(item.link_id)
       << ", label=" << PrintToString(item.label) << ", detail=" << PrintToString(item.detail)
       << ", extra_value=" << PrintToString(item.extra_value) << ", stamp=" << item.stamp
       << ", active=" << item.active << "}";
}

inline void PrintTo(const VersionConflict& conflict, std::ostream* out) {
  *out << "{expected_version=" << conflict.expected_version
       << ", current_version=" << conflict.current_version << "}";
}

// Quoting matters here: an entry with an empty name prints name="" instead of leaving a gap.
inline void PrintTo(const ExtraValueEntry& entry, std::ostream* out) {
  using ::testing::PrintToString;
  *out << "{name=" << PrintToString(entry.name) << ", value=" << PrintToString(entry.value)
       << ", comment=" << PrintToString(entry.comment) << "}";
}

}  // namespace service
