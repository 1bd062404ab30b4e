#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "service/db/detail/packed_record.hpp"
#include "service/records/merged_recipient.hpp"

namespace service::detail {

// The compact form of a stored record, the bytes of its `PackedRecord`:
//
//   version       8 bytes, native byte order, so that it is read and checked
//                 in place
//   github_login  its length as a varint, then its bytes: the record's key
//   other fields  in the order of `for_each_stored_field`, each holding only
//                 what the record has: an optional text is a varint of 0
//                 (absent) or length + 1 then its bytes; a list is a varint
//                 count, then each entry's varint length and bytes; a flag is
//                 one byte.
//
// Varints are little-endian base 128. Lossless for any record: texts may
// hold any bytes (NUL included) and be of any length, versions any value.

// Encodes `record` with `version` in place of the version it carries.
[[nodiscard]] PackedRecord pack_record(const MergedRecipient& record, std::int64_t version);

// Decodes `packed` into `record`, which must be a default record. Allocates
// only the texts and lists of the record.
void unpack_record(const std::byte* packed, MergedRecipient& record);

// The key (`github_login`) and the version of `packed`, read in place.
[[nodiscard]] std::string_view packed_key(const std::byte* packed);
[[nodiscard]] std::int64_t packed_version(const std::byte* packed);

// A deep copy of `packed`.
[[nodiscard]] PackedRecord clone_packed_record(const std::byte* packed);

}  // namespace service::detail
