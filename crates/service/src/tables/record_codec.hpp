#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "service/records/merged_recipient.hpp"
#include "tables/packed_record.hpp"

namespace service::detail {

// The compact form of a stored record, the bytes of its `PackedRecord`:
//
//   version       8 bytes, native byte order, so that it is read and checked
//                 in place
//   fields        every other field in the compact form of packed_form.hpp,
//                 in the order of the record's description; `github_login`,
//                 the record's key, comes first and is read in place.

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
