#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/records/conflict_note.hpp"

namespace service {

/// Compares two values of one field of one recipient. Returns exactly one note
/// when both values are present and differ byte for byte, with copies of the
/// four arguments and the message `field <field> differs between providers`;
/// returns no note otherwise (equal values, or a value only one side knows).
/// Never fails; the arguments are left untouched.
[[nodiscard]] std::vector<ConflictNote> build_conflict_notes(
    std::string_view recipient, const std::optional<std::string>& provider_value,
    const std::optional<std::string>& stored_value, std::string_view field);

}  // namespace service
