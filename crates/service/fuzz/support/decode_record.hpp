#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/records/fields.hpp"
#include "service/records/merged_recipient.hpp"
#include "support/byte_reader.hpp"
#include "support/pools.hpp"

namespace service::fuzzing {

// The pool a text field draws from, by the field's name: recipient keys for
// the fields that hold one, identifiers for link and item ids, else texts.
inline std::span<const std::string_view> pool_of(std::string_view field) {
  if (field == "github_login" || field == "recipient_key" || field == "recipient") {
    return kKeys;
  }
  if (field == "link_id" || field == "item_id") {
    return kIds;
  }
  return kTexts;
}

// How a record's fields are decoded where the field's type alone does not
// tell: the most entries of a list field, and the value of an integer field
// (which may read from the bytes or not).
template <typename ListEntries, typename Integer>
struct FieldDecoding {
  ListEntries list_entries;  // std::size_t(std::string_view field)
  Integer integer;           // std::int64_t(std::string_view field)
};

// Decodes every field of `record` from `reader`, in declaration order, by
// the record's description of its fields: texts from the pool of the field,
// optional texts, lists, flags, integers as `decoding` says, nested records
// field by field. A field of a type this cannot decode does not compile.
template <DescribedRecord Record, typename ListEntries, typename Integer>
void decode_fields(ByteReader& reader, Record& record,
                   const FieldDecoding<ListEntries, Integer>& decoding) {
  for_each_field(record, [&]<typename Member>(std::string_view name, Member& member) {
    if constexpr (std::same_as<Member, std::string>) {
      member = reader.text(pool_of(name));
    } else if constexpr (std::same_as<Member, std::optional<std::string>>) {
      member = reader.optional_text(pool_of(name));
    } else if constexpr (std::same_as<Member, std::vector<std::string>>) {
      member = reader.list(pool_of(name), decoding.list_entries(name));
    } else if constexpr (std::same_as<Member, bool>) {
      member = reader.flag();
    } else if constexpr (std::same_as<Member, std::int64_t>) {
      member = decoding.integer(name);
    } else {
      static_assert(DescribedRecord<Member>, "a field type the decoder does not know");
      decode_fields(reader, member, decoding);
    }
  });
}

// Decodes a record of `Record`, every field of it, from `reader`.
template <DescribedRecord Record, typename ListEntries, typename Integer>
Record decode_record(ByteReader& reader, const FieldDecoding<ListEntries, Integer>& decoding) {
  Record record{};
  decode_fields(reader, record, decoding);
  return record;
}

// Decodes a merged record, every field of it, from `reader`; the record
// carries `version`. Its missing fields hold up to 3 entries, other lists 2.
inline MergedRecipient decode_merged_recipient(ByteReader& reader, std::int64_t version) {
  return decode_record<MergedRecipient>(
      reader, FieldDecoding{
                  .list_entries = [](std::string_view field) -> std::size_t {
                    return field == "missing_fields" ? 3 : 2;
                  },
                  .integer = [version](std::string_view) { return version; },
              });
}

}  // namespace service::fuzzing
