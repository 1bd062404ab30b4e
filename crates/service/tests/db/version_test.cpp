// The store's version increment, checked directly: the store cannot reach
// its limit (it would take INT64_MAX saves). What callers quote and records
// carry at the edges of the range is part of the store's contract suite.
#include "tables/version.hpp"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace service {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(NextVersion, RaisesByOneUpToTheLimit) {
  struct Case {
    std::int64_t version;
    std::int64_t next;
  };
  for (const Case each :
       std::vector<Case>{{0, 1}, {1, 2}, {41, 42}, {kMax - 1, kMax}, {-1, 0}, {kMin, kMin + 1}}) {
    EXPECT_EQ(detail::next_version(each.version), each.next) << each.version;
  }
}

TEST(NextVersion, ThrowsAtTheLimitInsteadOfWrapping) {
  EXPECT_THROW(static_cast<void>(detail::next_version(kMax)), std::overflow_error);
}

}  // namespace
}  // namespace service
