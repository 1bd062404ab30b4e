#pragma once

#include <vector>

#include "service/records/conflict_note.hpp"
#include "service/records/fields.hpp"
#include "service/records/merged_recipient.hpp"
#include "service/records/move_only.hpp"

namespace service {

/// What one merge returns. Move-only.
struct MergeResult {
  MergedRecipient record{};  ///< the merged record, carrying the stored record's version
  /// The notes the merge raised, in the order it raised them (at most two).
  std::vector<ConflictNote> conflict_notes{};
  [[no_unique_address]] MoveOnlyMarker move_only{};  ///< makes the result move-only
};

/// The fields of `MergeResult`, in declaration order.
template <>
struct RecordFields<MergeResult> {
  /// One `Field` per member.
  static constexpr std::tuple list{
      Field{.name = "record", .member = &MergeResult::record},
      Field{.name = "conflict_notes", .member = &MergeResult::conflict_notes}};
  /// Does not compile once MergeResult gains a field that `list` lacks.
  static constexpr void all_fields_listed(MergeResult& checked) {
    [[maybe_unused]] auto& [record, conflict_notes, move_only] = checked;
  }
};

}  // namespace service
