#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include "service/records.hpp"
#include "support/byte_reader.hpp"
#include "support/decode_record.hpp"

namespace service::fuzzing {

// A stored record's version: the edges of the range more often than not.
inline std::int64_t decode_version(ByteReader& reader) {
  switch (reader.byte() % 6) {
    case 0: return 0;
    case 1: return 7;
    case 2: return -1;
    case 3: return std::numeric_limits<std::int64_t>::min();
    case 4: return std::numeric_limits<std::int64_t>::max();
    default: return reader.int64();
  }
}

// Decodes the three provider views field by field (lists of up to 3
// entries), then, behind a flag, the stored record. The same bytes always
// decode into equal inputs, so a target can decode twice: one input for the
// merge to consume, one to check the result against.
inline MergeInput decode_merge_input(std::span<const std::uint8_t> bytes) {
  static_assert(field_count<MergeInput> == 4,
                "decode_merge_input decodes the provider views and the stored record");
  ByteReader reader(bytes);
  const FieldDecoding decoding{
      .list_entries = [](std::string_view) -> std::size_t { return 3; },
      .integer = [&reader](std::string_view) { return reader.int64(); },
  };
  MergeInput input;
  decode_fields(reader, input.github, decoding);
  decode_fields(reader, input.shopify_customer, decoding);
  decode_fields(reader, input.shopify_shipment, decoding);
  if (reader.flag()) {
    input.existing = decode_merged_recipient(reader, decode_version(reader));
  }
  return input;
}

}  // namespace service::fuzzing
