#pragma once

#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace service {

/// One field of a record: its name, as it stands in the record's declaration,
/// and a pointer to the member.
template <typename Record, typename Member>
struct Field {
  std::string_view name;    ///< the member's name as declared
  Member Record::* member;  ///< the member itself
};

/// The one description of a record's fields, in declaration order. Every
/// encoder, decoder, printer and JSON mapping of a record walks this list, so
/// none of them can miss a field. Specialised next to each record's
/// definition, with a static member `list`: a tuple of `Field`s.
///
/// The move-only marker of a move-only record is not a field and is not listed.
template <typename Record>
struct RecordFields;

/// A record whose fields are described by `RecordFields`.
template <typename Record>
concept DescribedRecord = requires { RecordFields<std::remove_const_t<Record>>::list; };

/// Calls `visit(name, member)` once per field of `record`, in declaration
/// order; `member` is a const reference when `record` is const.
template <typename Record, typename Visit>
  requires DescribedRecord<Record>
// NOLINTNEXTLINE(cppcoreguidelines-missing-std-forward): called once per field, never forwarded
constexpr void for_each_field(Record& record, Visit&& visit) {
  std::apply([&](const auto&... field) { (visit(field.name, record.*(field.member)), ...); },
             RecordFields<std::remove_const_t<Record>>::list);
}

/// Calls `visit(name, member_a, member_b)` once per field of two records of
/// the same type, in declaration order.
template <typename RecordA, typename RecordB, typename Visit>
  requires DescribedRecord<RecordA> &&
           std::is_same_v<std::remove_const_t<RecordA>, std::remove_const_t<RecordB>>
// NOLINTNEXTLINE(cppcoreguidelines-missing-std-forward): called once per field, never forwarded
constexpr void for_each_field(RecordA& a, RecordB& b, Visit&& visit) {
  std::apply(
      [&](const auto&... field) { (visit(field.name, a.*(field.member), b.*(field.member)), ...); },
      RecordFields<std::remove_const_t<RecordA>>::list);
}

/// The number of fields of a described record.
template <typename Record>
  requires DescribedRecord<Record>
inline constexpr std::size_t field_count =
    std::tuple_size_v<std::remove_cvref_t<decltype(RecordFields<Record>::list)>>;

}  // namespace service
