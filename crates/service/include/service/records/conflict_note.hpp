#pragma once

#include <optional>
#include <string>

#include "service/records/fields.hpp"

namespace service {

/// One remark about one field of one recipient. A plain, copyable value.
struct ConflictNote {
  /// The recipient's key (its GitHub login).
  std::string recipient{};
  std::string field{};
  /// What the provider reports now.
  std::optional<std::string> provider_value{};
  /// What the stored record holds: the earlier merged value or the override.
  std::optional<std::string> stored_value{};
  std::string message{};

  friend bool operator==(const ConflictNote&, const ConflictNote&) = default;
};

/// The fields of the records above, in declaration order.
template <>
struct RecordFields<ConflictNote> {
  static constexpr std::tuple list{
      Field{"recipient", &ConflictNote::recipient}, Field{"field", &ConflictNote::field},
      Field{"provider_value", &ConflictNote::provider_value},
      Field{"stored_value", &ConflictNote::stored_value}, Field{"message", &ConflictNote::message}};
  /// Does not compile once ConflictNote gains a field that `list` lacks.
  static constexpr void all_fields_listed(ConflictNote& checked) {
    [[maybe_unused]] auto& [recipient, field, provider_value, stored_value, message] = checked;
  }
};

}  // namespace service
