#include "store/version_codec.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "db/packed_form.hpp"

namespace service::detail {

namespace {

// The earlier versions at which some field of `version` changed, each once.
std::vector<const FieldOrigin*> changers_of(const RecipientVersion& version) {
  std::vector<const FieldOrigin*> changers;
  for (const FieldOrigin& origin : version.provenance.fields) {
    if (origin.changed_at_version == version.version) {
      continue;
    }
    const bool known = std::ranges::any_of(changers, [&](const FieldOrigin* seen) {
      return seen->changed_at_version == origin.changed_at_version;
    });
    if (!known) {
      changers.push_back(&origin);
    }
  }
  return changers;
}

std::int64_t micros(SaveTime time) {
  return time.time_since_epoch().count();
}

// Writes the form through `sink`, a SizeCounter or a Writer.
template <typename Sink>
void write_version(Sink& sink, const RecipientVersion& version,
                   const std::vector<const FieldOrigin*>& changers) {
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
    sink(version.inputs->github);
    sink(version.inputs->shopify_customer);
    sink(version.inputs->shopify_shipment);
  }
}

struct Changer {
  std::int64_t version = 0;
  std::string actor;
  SaveTime saved_at;
};

}  // namespace

PackedVersion pack_version(const RecipientVersion& version) {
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
    origin.field = record_field_name(index);
    origin.source = static_cast<FieldSource>(integer());
    origin.changed_at_version = version.version - integer();
    if (origin.changed_at_version == version.version) {
      origin.actor = version.actor;
      origin.saved_at = version.saved_at;
      continue;
    }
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
    reader(inputs.github);
    reader(inputs.shopify_customer);
    reader(inputs.shopify_shipment);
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
