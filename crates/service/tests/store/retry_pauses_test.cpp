// The pauses of a merge that keeps losing the race: random below a ceiling
// that doubles from the first pause up to the longest.
#include "store/retry_pauses.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace service::detail {
namespace {

using std::chrono::microseconds;

TEST(RetryPauses, StayBelowACeilingThatDoublesUpToTheLongest) {
  struct Case {
    const char* name = "";
    microseconds first;
    microseconds longest;
    std::vector<microseconds> ceilings;  // of the first draws, then the last one repeats
  };
  const std::vector<Case> cases = {
      {"doubling",
       microseconds{20},
       microseconds{150},
       {microseconds{20}, microseconds{40}, microseconds{80}, microseconds{150}}},
      {"first above longest", microseconds{900}, microseconds{300}, {microseconds{300}}},
      {"no pause at all", microseconds{0}, microseconds{5000}, {microseconds{0}}},
      {"negative values", microseconds{-5}, microseconds{-1}, {microseconds{0}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    RetryPauses pauses({.first_pause = test.first, .longest_pause = test.longest});
    for (std::size_t draw = 0; draw < 200; ++draw) {
      const microseconds ceiling = test.ceilings.at(std::min(draw, test.ceilings.size() - 1));
      const microseconds pause = pauses.next();
      EXPECT_GE(pause, microseconds{0}) << "draw " << draw;
      EXPECT_LE(pause, ceiling) << "draw " << draw;
    }
  }
}

TEST(RetryPauses, AreDrawnAtRandomAndApartInEachMerge) {
  RetryPauses first({.first_pause = microseconds{5000}, .longest_pause = microseconds{5000}});
  RetryPauses second({.first_pause = microseconds{5000}, .longest_pause = microseconds{5000}});
  std::set<microseconds::rep> drawn;
  std::size_t same = 0;
  for (int draw = 0; draw < 50; ++draw) {
    const microseconds a = first.next();
    drawn.insert(a.count());
    same += a == second.next() ? 1U : 0U;
  }
  // 50 draws from 5001 values: a few repeats at most, and two merges do not
  // pause in step.
  EXPECT_GT(drawn.size(), 40U);
  EXPECT_LT(same, 5U);
}

}  // namespace
}  // namespace service::detail
