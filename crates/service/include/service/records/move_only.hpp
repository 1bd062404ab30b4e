#pragma once

namespace service {

/// Member type that makes the record holding it move-only while keeping it an
/// aggregate: copying the record does not compile, moving it is free and never
/// throws. It occupies no storage.
struct MoveOnlyMarker {
  MoveOnlyMarker() = default;
  MoveOnlyMarker(const MoveOnlyMarker&) = delete;
  MoveOnlyMarker& operator=(const MoveOnlyMarker&) = delete;
  /// Moving is free and never throws.
  MoveOnlyMarker(MoveOnlyMarker&&) noexcept = default;
  /// Moving is free and never throws.
  MoveOnlyMarker& operator=(MoveOnlyMarker&&) noexcept = default;
  ~MoveOnlyMarker() = default;
};

}  // namespace service
