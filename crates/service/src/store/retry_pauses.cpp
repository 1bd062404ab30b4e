/*
 * Draws random waits between retries, none above a ceiling that doubles on each draw until it
 * meets a cap.
 */
#include "store/retry_pauses.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>

#include "service/store/store_operations.hpp"

namespace service::detail {

namespace {

std::chrono::microseconds at_least_zero(std::chrono::microseconds pause) noexcept {
  return std::max(pause, std::chrono::microseconds::zero());
}

}  // namespace

// The cap also bounds the start: a first pause of 50 with a longest of 20 starts at 20.
RetryPauses::RetryPauses(const MergeRetryPolicy& policy) noexcept
    : ceiling_(at_least_zero(std::min(policy.first_pause, policy.longest_pause))),
      longest_(at_least_zero(policy.longest_pause)) {}

std::chrono::microseconds RetryPauses::next() {
  if (!random_) {
    random_.emplace(std::random_device{}());
  }
  const std::chrono::microseconds pause{std::uniform_int_distribution<std::int64_t>(
      0, static_cast<std::int64_t>(ceiling_.count()))(*random_)};
  // Comparing with half the cap keeps the doubling from overflowing: under a cap of 100, 40
  // becomes 80, then 100.
  ceiling_ = ceiling_ > longest_ / 2 ? longest_ : ceiling_ * 2;
  return pause;
}

}  // namespace service::detail
