#pragma once

#include <cstddef>
#include <memory>

#include "service/store/history.hpp"

namespace service::detail {

// One kept version in compact form: one heap buffer behind one pointer; the
// form delimits itself.
// NOLINTNEXTLINE(*-avoid-c-arrays)
using PackedVersion = std::unique_ptr<std::byte[]>;

// The compact form of a version, in the packed form of tables/packed_form.hpp:
//
//   version, saved_at (microseconds since the epoch), kind   integers
//   actor                                                    text
//   record                                                   the record's fields
//   notes                                                    count, each note's fields
//   changers      the versions at which fields changed, other than this one:
//                 count, then each as (version - it), its actor and
//                 (saved_at - its time)
//   fields        per field: source, then (version - changed_at_version)
//   inputs        flag, then each field of the three views: a flag set when
//                 the record's field of the same name (`shopify_order_id`
//                 for `order_id`) holds the same value, else the field, so
//                 that what the merge carried over is kept once
//
// Every field of one version that changed at the same earlier version shares
// that version's actor and time, so they are written once.
[[nodiscard]] PackedVersion pack_version(const RecipientVersion& version);

// Decodes a buffer written by `pack_version`.
[[nodiscard]] RecipientVersion unpack_version(const std::byte* packed);

// The version number of a packed version, read without decoding the rest.
[[nodiscard]] std::int64_t packed_version_number(const std::byte* packed);

}  // namespace service::detail
