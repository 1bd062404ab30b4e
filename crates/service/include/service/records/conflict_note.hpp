#pragma once

#include <optional>
#include <string>

#include "service/records/fields.hpp"

namespace service {

/// One remark about one field of one recipient. A plain, copyable value.
struct ConflictNote {
  /// The recipient's key (its GitHub login).
  std::string recipient{};
  std::string field{};  ///< the field's name in the merged record, e.g. `discord_username`
  /// What the provider reports now.
  std::optional<std::string> provider_value{};
  /// What the stored record holds: the earlier merged value or the override.
  std::optional<std::string> stored_value{};
  /// What the note says: `field <field> differs between providers` or
  /// `manual override preserved`.
  std::string message{};

  /// Equal when every field is equal.
  friend bool operator==(const ConflictNote&, const ConflictNote&) = default;
};

/// The fields of `ConflictNote`, in declaration order.
template <>
struct RecordFields<ConflictNote> {
  /// One `Field` per member.
  static constexpr std::tuple list{
      Field{.name = "recipient", .member = &ConflictNote::recipient},
      Field{.name = "field", .member = &ConflictNote::field},
      Field{.name = "provider_value", .member = &ConflictNote::provider_value},
      Field{.name = "stored_value", .member = &ConflictNote::stored_value},
      Field{.name = "message", .member = &ConflictNote::message}};
  /// Does not compile once ConflictNote gains a field that `list` lacks.
  static constexpr void all_fields_listed(ConflictNote& checked) {
    [[maybe_unused]] auto& [recipient, field, provider_value, stored_value, message] = checked;
  }
};

}  // namespace service
