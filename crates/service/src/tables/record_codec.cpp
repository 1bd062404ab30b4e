#include "tables/record_codec.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "service/records/merged_recipient.hpp"
#include "tables/packed_form.hpp"
#include "tables/packed_record.hpp"

namespace service::detail {

namespace {

static_assert(std::get<0>(RecordFields<MergedRecipient>::list).member ==
                  &MergedRecipient::github_login,
              "the key leads the fields, so that it is read in place");

// The version is kept in front of the fields, where it is read and checked in
// place; the fields' walk leaves it out.
template <typename Record, typename Visit>
void for_each_stored_field(Record& record, Visit& visit) {
  packed::for_each_packed_field(record, visit, &record.version);
}

// A reader of the fields, past the version.
packed::Reader reader_at_key(const std::byte* packed) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): the form delimits itself
  return packed::Reader{.in = packed + sizeof(std::int64_t)};
}

}  // namespace

PackedRecord pack_record(const MergedRecipient& record, std::int64_t version) {
  packed::SizeCounter counter{.size = sizeof version};
  for_each_stored_field(record, counter);
  // NOLINTNEXTLINE(*-avoid-c-arrays): the buffer of a PackedRecord
  PackedRecord packed = std::make_unique_for_overwrite<std::byte[]>(counter.size);
  const std::span<std::byte> buffer(packed.get(), counter.size);
  std::memcpy(buffer.data(), &version, sizeof version);
  packed::Writer writer{.out = buffer.subspan(sizeof version)};
  for_each_stored_field(record, writer);
  return packed;
}

void unpack_record(const std::byte* packed, MergedRecipient& record) {
  packed::Reader reader = reader_at_key(packed);
  for_each_stored_field(record, reader);
  record.version = packed_version(packed);
}

std::string_view packed_key(const std::byte* packed) {
  return reader_at_key(packed).text();
}

std::int64_t packed_version(const std::byte* packed) {
  std::int64_t version = 0;
  std::memcpy(&version, packed, sizeof version);
  return version;
}

PackedRecord clone_packed_record(const std::byte* packed) {
  MergedRecipient record;
  unpack_record(packed, record);
  return pack_record(record, record.version);
}

}  // namespace service::detail
