#include "tools/reveal/path_turn.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/case_name.hpp"

namespace chunkveil {
namespace {

// `length` places that score `low`, then from place `at` on `high`.
std::vector<std::uint64_t> step(std::size_t length, std::size_t at, std::uint64_t low,
                                std::uint64_t high) {
  std::vector<std::uint64_t> scores(length, low);
  for (std::size_t i = at; i < length; ++i)
    scores[i] = high;
  return scores;
}

const auto kNonePassed = [](std::size_t) { return false; };

struct TurnCase {
  std::string name;
  std::vector<std::uint64_t> scores;
  std::size_t window;
  std::size_t turn;
};

// Shown in test listings by name, not by bytes.
void PrintTo(const TurnCase& c, std::ostream* out) {
  *out << c.name;
}

class WorstTurn : public testing::TestWithParam<TurnCase> {};

TEST_P(WorstTurn, FindsThePlaceAfterWhichTheScoresTurnWorse) {
  const TurnCase& c = GetParam();
  EXPECT_EQ(worst_turn(c.scores, c.window, kNonePassed), c.turn);
}

// The chunk at the turn itself scores well (a wrong chunk continues the picture as well as the
// right one); its successors do not: the turn is the last place that scores low.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorstTurn,
    testing::Values(
        TurnCase{"Flat", std::vector<std::uint64_t>(100, 1000), 16, kNoTurn},
        TurnCase{"ThreeTimesWorse", step(100, 41, 1000, 3000), 16, 40},
        // (1000 + 256) * 1.5 = 1884: a mean of 1628 after is not over one and a half times the
        // one before, 1629 is.
        TurnCase{"JustOneAndAHalfAsBad", step(100, 41, 1000, 1628), 16, kNoTurn},
        TurnCase{"JustOverOneAndAHalfAsBad", step(100, 41, 1000, 1629), 16, 40},
        // From a flat area's zero scores to half a level a byte is no turn; to more is.
        TurnCase{"FlatToFaint", step(100, 41, 0, 128), 16, kNoTurn},
        TurnCase{"FlatToBusy", step(100, 41, 0, 1024), 16, 40},
        // 16 places before the turn at least, and 2 * 16 after it: a step nearer the ends shows
        // only where enough of it falls within the windows of a place further in.
        TurnCase{"LastPossible", step(100, 69, 1000, 3000), 16, 68},
        TurnCase{"NearTheEnd", step(100, 70, 1000, 3000), 16, 68},
        TurnCase{"TooNearTheEnd", step(100, 81, 1000, 3000), 16, kNoTurn},
        TurnCase{"FirstPossible", step(100, 17, 1000, 3000), 16, 16},
        TurnCase{"NearTheStart", step(100, 14, 1000, 3000), 16, 16},
        TurnCase{"TooNearTheStart", step(100, 8, 1000, 3000), 16, kNoTurn},
        // 3 * window places: exactly one place to judge.
        TurnCase{"ShortestPath", step(48, 17, 1000, 3000), 16, 16},
        TurnCase{"TooShort", step(47, 17, 1000, 3000), 16, kNoTurn},
        TurnCase{"WindowOff", step(100, 41, 1000, 3000), 0, kNoTurn},
        TurnCase{"WindowOfOne", step(10, 5, 1000, 3000), 1, 4},
        // Scores that fall are no turn.
        TurnCase{"Better", step(100, 41, 3000, 1000), 16, kNoTurn}),
    chunkveil_testing::CaseName{});

TEST(WorstTurnChoice, TakesTheSharpestTurnAndSkipsThosePassed) {
  // Twice as bad from place 31 on, then three times as bad again from place 71 on.
  std::vector<std::uint64_t> scores = step(120, 31, 1000, 2600);
  for (std::size_t i = 71; i < scores.size(); ++i)
    scores[i] = 8000;
  EXPECT_EQ(worst_turn(scores, 16, kNonePassed), 70u);
  // Places near the sharpest passed: the next turn is the other one.
  EXPECT_EQ(worst_turn(scores, 16, [](std::size_t c) { return c > 54; }), 30u);
  EXPECT_EQ(worst_turn(scores, 16, [](std::size_t) { return true; }), kNoTurn);
}

TEST(WorstTurnChoice, ScoresThePathHadBeforeAreNoTurn) {
  // A busy stretch from place 31 to 59, plain again, then as busy from place 91 on: the second
  // rise comes back to what the path scored before, and is no turn however sharp.
  std::vector<std::uint64_t> scores(150, 1000);
  for (std::size_t i = 31; i < 60; ++i)
    scores[i] = 4000;
  for (std::size_t i = 91; i < 150; ++i)
    scores[i] = 4000;
  EXPECT_EQ(worst_turn(scores, 16, kNonePassed), 30u);
  EXPECT_EQ(worst_turn(scores, 16, [](std::size_t c) { return c < 60; }), kNoTurn);
  // A little worse than before is a turn.
  for (std::size_t i = 91; i < 150; ++i)
    scores[i] = 4001;
  EXPECT_EQ(worst_turn(scores, 16, [](std::size_t c) { return c < 60; }), 90u);
}

}  // namespace
}  // namespace chunkveil
