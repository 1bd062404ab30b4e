/*
 * Turns a link or item into one exactly sized heap buffer and back, by running the visitors of
 * packed_form.hpp over its described fields. The id and owner key at the front can be read without
 * decoding the rest, which the tables use in their lookups.
 */
#include "tables/entry_codec.hpp"

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <tuple>

#include "service/db/store_records.hpp"
#include "service/records/fields.hpp"
#include "tables/packed_form.hpp"
#include "tables/packed_record.hpp"

namespace service::detail {

namespace {

// The id leads, and what the entry belongs to follows it, so that both are
// read in place.
template <typename Entry, auto Id, auto Owner>
constexpr bool id_then_owner = std::get<0>(RecordFields<Entry>::list).member == Id &&
                               std::get<1>(RecordFields<Entry>::list).member == Owner;
// Moving either field in a record's description would make `entry_id` or `entry_owner` read
// something else, so it stops the build here.
static_assert(id_then_owner<RecipientLink, &RecipientLink::link_id, &RecipientLink::recipient_key>);
static_assert(id_then_owner<LinkedItem, &LinkedItem::item_id, &LinkedItem::link_id>);

template <typename Entry>
PackedRecord pack(const Entry& entry) {
  packed::SizeCounter counter;
  packed::for_each_packed_field(entry, counter);
  // NOLINTNEXTLINE(*-avoid-c-arrays): the buffer of a PackedRecord
  PackedRecord buffer = std::make_unique_for_overwrite<std::byte[]>(counter.size);
  packed::Writer writer{.out = std::span<std::byte>(buffer.get(), counter.size)};
  packed::for_each_packed_field(entry, writer);
  return buffer;
}

// An absent optional text leaves its field alone and list entries are appended, hence the need for
// a default `entry`.
template <typename Entry>
void unpack(const std::byte* buffer, Entry& entry) {
  packed::Reader reader{.in = buffer};
  packed::for_each_packed_field(entry, reader);
}

}  // namespace

PackedRecord pack_entry(const RecipientLink& link) {
  return pack(link);
}

PackedRecord pack_entry(const LinkedItem& item) {
  return pack(item);
}

void unpack_entry(const std::byte* packed, RecipientLink& entry) {
  unpack(packed, entry);
}

void unpack_entry(const std::byte* packed, LinkedItem& entry) {
  unpack(packed, entry);
}

std::string_view entry_id(const std::byte* packed) {
  return packed::Reader{.in = packed}.text();
}

// An id of 2 bytes takes 3 with its length, so the owner then starts at offset 3. The view points
// into `packed` and lives no longer than that buffer.
std::string_view entry_owner(const std::byte* packed) {
  packed::Reader reader{.in = packed};
  static_cast<void>(reader.text());
  return reader.text();
}

}  // namespace service::detail
