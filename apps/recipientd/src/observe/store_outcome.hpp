#pragma once

#include <service/store/store_error.hpp>

#include "observe/store_metrics.hpp"

namespace recipientd {

/// How the metrics count a store operation that failed with `code`: the one
/// place a store error's code becomes a metric outcome. A version conflict
/// counts as a conflict, a refused argument too (as the library's API error
/// reports it), and both refused feed positions as `PositionRefused`.
[[nodiscard]] constexpr StoreOutcome store_outcome(service::StoreError::Code code) noexcept {
  using Code = service::StoreError::Code;
  switch (code) {
    case Code::NotFound: return StoreOutcome::NotFound;
    case Code::VersionConflict:
    case Code::Conflict:
    case Code::InvalidArgument: return StoreOutcome::Conflict;
    case Code::PositionExpired:
    case Code::PositionAhead: return StoreOutcome::PositionRefused;
    case Code::Unavailable: return StoreOutcome::Unavailable;
    case Code::OutcomeUnknown: return StoreOutcome::OutcomeUnknown;
  }
  return StoreOutcome::Unavailable;
}

}  // namespace recipientd
