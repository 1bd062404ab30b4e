#pragma once

#include <vector>

#include "service/records/conflict_note.hpp"
#include "service/records/merged_recipient.hpp"
#include "service/records/move_only.hpp"

namespace service {

// What one merge returns. Move-only.
struct MergeResult {
  MergedRecipient record{};
  // The notes the merge raised, in the order it raised them (at most two).
  std::vector<ConflictNote> conflict_notes{};
  [[no_unique_address]] MoveOnlyMarker move_only{};
};

}  // namespace service
