#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/records/conflict_note.hpp"

namespace service::detail {

// Appends to `notes` what `build_conflict_notes` would return for the same
// arguments, so that a caller that raises further notes can size the list
// once for all of them.
void append_conflict_notes(std::vector<ConflictNote>& notes, std::string_view recipient,
                           const std::optional<std::string>& provider_value,
                           const std::optional<std::string>& stored_value, std::string_view field);

}  // namespace service::detail
