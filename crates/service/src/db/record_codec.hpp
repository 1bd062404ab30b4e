#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "service/records/merged_recipient.hpp"

namespace service::detail {

// A stored record in its compact form: one heap buffer holding, field after
// field, only what the record has (the bytes of present texts, the entries of
// lists) with a short length in front of each. An absent text costs one byte.
using PackedRecord = std::unique_ptr<std::byte[]>;

// Encodes every field of `record` except `github_login` and `version`, which
// the store keeps beside it. Lossless for any record: texts may hold any bytes
// (NUL included) and be of any length.
[[nodiscard]] PackedRecord pack_record(const MergedRecipient& record);

// Decodes `packed` into a new record with the given `github_login` and
// `version`. Allocates only the texts and lists of the record it returns.
[[nodiscard]] MergedRecipient unpack_record(const std::byte* packed, std::string_view github_login,
                                            std::int64_t version);

// A deep copy of `packed`.
[[nodiscard]] PackedRecord clone_packed_record(const std::byte* packed);

}  // namespace service::detail
