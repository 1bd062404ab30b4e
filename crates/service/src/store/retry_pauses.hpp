#pragma once

#include <chrono>
#include <optional>
#include <random>

#include "service/store/store_operations.hpp"

namespace service::detail {

// The pauses between the attempts of one merge that keeps losing the race:
// each drawn at random from [0, ceiling], the ceiling starting at the
// policy's first pause and doubling up to its longest. The random engine is
// this object's own, seeded from the system's random device on the first
// draw, so merges that lost to one another spread out and a merge that
// never conflicts pays nothing for it.
class RetryPauses {
 public:
  explicit RetryPauses(const MergeRetryPolicy& policy) noexcept;

  // The next pause; never negative.
  [[nodiscard]] std::chrono::microseconds next();

 private:
  std::chrono::microseconds ceiling_;
  std::chrono::microseconds longest_;
  std::optional<std::minstd_rand> random_;
};

}  // namespace service::detail
