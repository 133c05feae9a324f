/*
 * Drives one ProgressPace through made-up times, so nothing waits; each check builds on the state
 * the earlier ones left, so their order matters.
 */
#include "tools/batch/progress.hpp"

#include <gtest/gtest.h>

namespace chunkveil {
namespace {

using std::chrono::milliseconds;

TEST(ProgressPace, WaitsASecondThenATenthBetweenLines) {
  const ProgressPace::Clock::time_point start{};
  ProgressPace pace(start);
  EXPECT_FALSE(pace.due(start));
  EXPECT_FALSE(pace.due(start + milliseconds(999)));
  EXPECT_FALSE(pace.shown());
  EXPECT_TRUE(pace.due(start + milliseconds(1000)));
  EXPECT_TRUE(pace.shown());
  EXPECT_FALSE(pace.due(start + milliseconds(1099)));
  EXPECT_TRUE(pace.due(start + milliseconds(1100)));
  // Counted from the yes at 1100: 50 ms is too soon.
  EXPECT_FALSE(pace.due(start + milliseconds(1150)));
  EXPECT_TRUE(pace.due(start + milliseconds(5000)));
}

}  // namespace
}  // namespace chunkveil
