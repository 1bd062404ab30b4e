/*
 * Packs one kept version of a recipient into a single heap buffer and rebuilds it from there.
 * Packing runs the same templated writer twice, first to count bytes and then to fill a buffer of
 * exactly that size. Unpacking reads the values in the same order, so a change to the writer needs
 * the matching change in the reader. Two kinds of repetition are left out: the actor and time of
 * fields that changed together, and view fields equal to the record's, which is why the record
 * precedes the views.
 */
#include "store/version_codec.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/records/conflict_note.hpp"
#include "service/records/merged_recipient.hpp"
#include "service/store/history.hpp"
#include "service/sync/provenance.hpp"
#include "tables/packed_form.hpp"

namespace service::detail {

namespace {

// The earlier versions at which some field of `version` changed, each once.
std::vector<const FieldOrigin*> changers_of(const RecipientVersion& version) {
  // The pointers lead into `version`, which must outlive the list.
  std::vector<const FieldOrigin*> changers;
  for (const FieldOrigin& origin : version.provenance.fields) {
    // Fields changed at this very version need no entry, since its own actor and time are written
    // anyway.
    if (origin.changed_at_version == version.version) {
      continue;
    }
    // A linear search is enough, as the list holds at most one entry per record field.
    const bool known = std::ranges::any_of(changers, [&](const FieldOrigin* seen) {
      return seen->changed_at_version == origin.changed_at_version;
    });
    if (!known) {
      changers.push_back(&origin);
    }
  }
  return changers;
}

// Whether a field of a provider view holds what the record's field of the
// same name holds: a view's field that the merge carried over is not kept
// twice.
inline bool same_value(const std::string& view, const std::optional<std::string>& record) {
  // An absent record value does not match even an empty string.
  return record.has_value() && *record == view;
}
inline bool same_value(const std::string& view, const std::string& record) {
  return view == record;
}
inline bool same_value(const std::optional<std::string>& view,
                       const std::optional<std::string>& record) {
  return view == record;
}
inline bool same_value(const std::vector<std::string>& view,
                       const std::vector<std::string>& record) {
  return view == record;
}
// Catches pairs of types with no overload above; the exact overloads win over this template where
// both fit. Answering false makes such a field be written in full.
template <typename View, typename Record>
bool same_value(const View& /*view*/, const Record& /*record*/) {
  return false;
}

// Copies the record's field into the view's field `same_value` found equal.
inline void copy_value(std::string& view, const std::optional<std::string>& record) {
  view = record.value_or(std::string());
}
inline void copy_value(std::string& view, const std::string& record) {
  view = record;
}
inline void copy_value(std::optional<std::string>& view, const std::optional<std::string>& record) {
  view = record;
}
inline void copy_value(std::vector<std::string>& view, const std::vector<std::string>& record) {
  view = record;
}
// Exists so that `read_view` compiles for each pair of types; `same_value` never sets the flag for
// those that land here.
template <typename View, typename Record>
void copy_value(View& /*view*/, const Record& /*record*/) {}

// The record's field that a view's field named `name` is carried into.
constexpr std::string_view counterpart(std::string_view name) {
  return name == "order_id" ? std::string_view("shopify_order_id") : name;
}

// Each field of `view` as a flag (the record holds the same value) and,
// when it does not, the field's packed form.
template <typename Sink, typename View>
void write_view(Sink& sink, const View& view, const MergedRecipient& record) {
  for_each_field(view, [&](std::string_view name, const auto& member) {
    // Stays false when the record has no counterpart, so the field is then written out.
    bool same = false;
    for_each_field(record, [&](std::string_view record_name, const auto& kept) {
      if (record_name == counterpart(name)) {
        same = same_value(member, kept);
      }
    });
    sink(same);
    if (!same) {
      sink(member);
    }
  });
}

template <typename View>
void read_view(packed::Reader& reader, View& view, const MergedRecipient& record) {
  for_each_field(view, [&](std::string_view name, auto& member) {
    bool same = false;
    reader(same);
    if (!same) {
      reader(member);
      return;
    }
    // The lookup runs over the record already decoded, so `record` must be complete before a view
    // is read.
    for_each_field(record, [&](std::string_view record_name, const auto& kept) {
      if (record_name == counterpart(name)) {
        copy_value(member, kept);
      }
    });
  });
}

std::int64_t micros(SaveTime time) {
  // `unpack_version` reads this count as microseconds, so `SaveTime` must tick in them.
  return time.time_since_epoch().count();
}

// Writes the form through `sink`, a SizeCounter or a Writer.
template <typename Sink>
void write_version(Sink& sink, const RecipientVersion& version,
                   const std::vector<const FieldOrigin*>& changers) {
  // Must stay first, because `packed_version_number` reads nothing beyond it.
  sink(version.version);
  sink(micros(version.saved_at));
  sink(static_cast<std::int64_t>(version.kind));
  sink(version.actor);
  sink(version.record);
  sink(static_cast<std::int64_t>(version.conflict_notes.size()));
  for (const ConflictNote& note : version.conflict_notes) {
    sink(note);
  }
  sink(static_cast<std::int64_t>(changers.size()));
  for (const FieldOrigin* changer : changers) {
    // Stored as a distance back: version 12 with a change at version 9 writes 3, and the reader
    // takes 12 - 3 to get 9.
    sink(version.version - changer->changed_at_version);
    sink(changer->actor);
    sink(micros(version.saved_at) - micros(changer->saved_at));
  }
  for (const FieldOrigin& origin : version.provenance.fields) {
    sink(static_cast<std::int64_t>(origin.source));
    sink(version.version - origin.changed_at_version);
  }
  sink(version.inputs.has_value());
  if (version.inputs) {
    write_view(sink, version.inputs->github, version.record);
    write_view(sink, version.inputs->shopify_customer, version.record);
    write_view(sink, version.inputs->shopify_shipment, version.record);
  }
}

struct Changer {
  std::int64_t version = 0;
  std::string actor;
  SaveTime saved_at;
};

}  // namespace

PackedVersion pack_version(const RecipientVersion& version) {
  // Computed once and shared by both passes, which must produce the same bytes: a difference would
  // make the counted size wrong.
  const std::vector<const FieldOrigin*> changers = changers_of(version);
  packed::SizeCounter counter;
  write_version(counter, version, changers);
  // NOLINTNEXTLINE(*-avoid-c-arrays)
  PackedVersion buffer = std::make_unique_for_overwrite<std::byte[]>(counter.size);
  packed::Writer writer{.out = std::span<std::byte>(buffer.get(), counter.size)};
  write_version(writer, version, changers);
  return buffer;
}

RecipientVersion unpack_version(const std::byte* packed) {
  packed::Reader reader{.in = packed};
  RecipientVersion version;
  // Each call advances the reader, so the calls below stand in separate statements with a fixed
  // order.
  const auto integer = [&] {
    std::int64_t value = 0;
    reader(value);
    return value;
  };
  version.version = integer();
  version.saved_at = SaveTime(std::chrono::microseconds(integer()));
  version.kind = static_cast<ChangeKind>(integer());
  reader(version.actor);
  reader(version.record);
  const auto note_count = static_cast<std::size_t>(integer());
  version.conflict_notes.resize(note_count);
  for (ConflictNote& note : version.conflict_notes) {
    reader(note);
  }
  std::vector<Changer> changers(static_cast<std::size_t>(integer()));
  for (Changer& changer : changers) {
    changer.version = version.version - integer();
    reader(changer.actor);
    changer.saved_at = version.saved_at - std::chrono::microseconds(integer());
  }
  version.provenance.version = version.version;
  for (std::size_t index = 0; index < record_field_count; ++index) {
    FieldOrigin& origin = version.provenance.fields.at(index);
    // Names are not in the buffer; they follow from the index, so packed fields rely on the field
    // order staying as it was.
    origin.field = record_field_name(index);
    origin.source = static_cast<FieldSource>(integer());
    origin.changed_at_version = version.version - integer();
    // A distance of 0 means this version, which is absent from the changers.
    if (origin.changed_at_version == version.version) {
      origin.actor = version.actor;
      origin.saved_at = version.saved_at;
      continue;
    }
    // At most one entry matches, as the writer listed each version once.
    for (const Changer& changer : changers) {
      if (changer.version == origin.changed_at_version) {
        origin.actor = changer.actor;
        origin.saved_at = changer.saved_at;
      }
    }
  }
  bool has_inputs = false;
  reader(has_inputs);
  if (has_inputs) {
    MergedViews& inputs = version.inputs.emplace();
    read_view(reader, inputs.github, version.record);
    read_view(reader, inputs.shopify_customer, version.record);
    read_view(reader, inputs.shopify_shipment, version.record);
  }
  return version;
}

std::int64_t packed_version_number(const std::byte* packed) {
  packed::Reader reader{.in = packed};
  std::int64_t value = 0;
  reader(value);
  return value;
}

}  // namespace service::detail
