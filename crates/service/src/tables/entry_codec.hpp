#pragma once

#include <cstddef>
#include <string_view>

#include "service/db/store_records.hpp"
#include "tables/packed_record.hpp"

namespace service::detail {

// The compact form of a stored link or item: every field in the compact form
// of packed_form.hpp, in the order of the record's description. Its id leads
// (`link_id`, `item_id`), then the key of what it belongs to
// (`recipient_key`, `link_id`); both are read in place.

[[nodiscard]] PackedRecord pack_entry(const RecipientLink& link);
[[nodiscard]] PackedRecord pack_entry(const LinkedItem& item);

// Decodes `packed` into `entry`, which must be a default value. Allocates only
// the texts and lists of the entry.
void unpack_entry(const std::byte* packed, RecipientLink& entry);
void unpack_entry(const std::byte* packed, LinkedItem& entry);

// The id of the entry in `packed` (`link_id`, `item_id`), read in place.
[[nodiscard]] std::string_view entry_id(const std::byte* packed);
// The key of what the entry belongs to (a link's `recipient_key`, an item's
// `link_id`), read in place.
[[nodiscard]] std::string_view entry_owner(const std::byte* packed);

// A deep copy of `packed`, the form of an `Entry`.
template <typename Entry>
[[nodiscard]] PackedRecord clone_entry(const std::byte* packed) {
  Entry entry;
  unpack_entry(packed, entry);
  return pack_entry(entry);
}

}  // namespace service::detail
