/*
 * Works out which version last changed each field of a merged recipient and who saved it, and
 * turns kinds of change into names and back. A save calls next_provenance with the record and
 * provenance before it, and changed_fields later reads the result to list what that version
 * altered. Fields are matched by position alone: the names, the sources and the origins all follow
 * the order of the record's description and must stay aligned.
 */
#include "service/store/history.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "service/records/fields.hpp"
#include "service/records/merged_recipient.hpp"
#include "service/sync/provenance.hpp"

namespace service {

namespace {

// The names of the record's fields, in the order of its description.
constexpr std::array<std::string_view, record_field_count> field_names = [] {
  std::array<std::string_view, record_field_count> names{};
  std::size_t index = 0;
  // The initialiser runs at compile time, so at() turns a description longer than
  // record_field_count into a compile error.
  std::apply([&](const auto&... field) { ((names.at(index++) = field.name), ...); },
             RecordFields<MergedRecipient>::list);
  return names;
}();

// Whether each field of `a` differs from the same field of `b`, in the order
// of the record's description; `version` always differs.
std::array<bool, record_field_count> differing_fields(const MergedRecipient& a,
                                                      const MergedRecipient& b) {
  std::array<bool, record_field_count> differs{};
  std::size_t index = 0;
  for_each_field(a, b, [&](std::string_view name, const auto& left, const auto& right) {
    differs.at(index++) = name == "version" || !(left == right);
  });
  return differs;
}

}  // namespace

std::string_view record_field_name(std::size_t index) {
  return field_names.at(index);
}

std::string_view change_kind_name(ChangeKind kind) noexcept {
  switch (kind) {
    case ChangeKind::Merge: return "merge";
    case ChangeKind::Override: return "override";
    case ChangeKind::Revert: return "revert";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "merge";
}

// Compares with the names change_kind_name gives, so the spelling lives in one place. The match is
// exact: "Merge" gives nullopt. A new kind has to join this list as well as the switch.
std::optional<ChangeKind> parse_change_kind(std::string_view name) noexcept {
  for (const ChangeKind kind : {ChangeKind::Merge, ChangeKind::Override, ChangeKind::Revert}) {
    if (change_kind_name(kind) == name) {
      return kind;
    }
  }
  return std::nullopt;
}

const FieldOrigin* RecordProvenance::find(std::string_view field) const noexcept {
  for (const FieldOrigin& origin : fields) {
    if (origin.field == field) {
      return &origin;
    }
  }
  return nullptr;
}

RecordProvenance next_provenance(const MergedRecipient* previous_record,
                                 const RecordProvenance* previous, const MergedRecipient& record,
                                 const std::array<FieldSource, record_field_count>& sources,
                                 std::int64_t version, std::string_view actor, SaveTime saved_at) {
  std::array<bool, record_field_count> differs{};
  differs.fill(true);
  // Without both a record and its provenance there is no origin to carry over, so every field
  // counts as changed now.
  if (previous_record != nullptr && previous != nullptr) {
    differs = differing_fields(*previous_record, record);
  }
  RecordProvenance provenance{.version = version, .fields = {}};
  for (std::size_t index = 0; index < record_field_count; ++index) {
    FieldOrigin& origin = provenance.fields.at(index);
    origin.field = field_names.at(index);
    origin.source = sources.at(index);
    if (differs.at(index)) {
      origin.changed_at_version = version;
      origin.actor = std::string(actor);
      origin.saved_at = saved_at;
    } else {
      // A field is marked unchanged only when `previous` was given, so the pointer is not null
      // here. A field set at version 3 and equal in 4 and 5 still says 3.
      const FieldOrigin& kept = previous->fields.at(index);
      origin.changed_at_version = kept.changed_at_version;
      origin.actor = kept.actor;
      origin.saved_at = kept.saved_at;
    }
  }
  return provenance;
}

std::vector<std::string_view> changed_fields(const RecordProvenance& provenance) {
  std::vector<std::string_view> changed;
  for (const FieldOrigin& origin : provenance.fields) {
    // The version field changes with every save and would be noise in the list.
    if (origin.changed_at_version == provenance.version && origin.field != "version") {
      changed.push_back(origin.field);
    }
  }
  return changed;
}

}  // namespace service
