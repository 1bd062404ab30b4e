#include "db/version.hpp"

#include <cstdint>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

namespace service {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The store's version counter is unreachable at its limit through the store
// itself (it would take INT64_MAX saves), so the counter is checked directly.
TEST(NextVersion, CountsUpAndNeverWraps) {
  EXPECT_EQ(detail::next_version(0), 1);
  EXPECT_EQ(detail::next_version(1), 2);
  EXPECT_EQ(detail::next_version(kMax - 1), kMax);
  EXPECT_THROW(static_cast<void>(detail::next_version(kMax)), std::overflow_error);
}

}  // namespace
}  // namespace service
