#include "platform/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

namespace chunkveil {
namespace {

TEST(RandomBelow, StaysBelowTheBound) {
  for (int i = 0; i < 1000; ++i)
    ASSERT_EQ(random_below(1), 0u);
  for (const std::uint64_t bound :
       {std::uint64_t{2}, std::uint64_t{3}, std::uint64_t{7}, std::uint64_t{1} << 63,
        (std::uint64_t{1} << 63) + 1, UINT64_MAX - 1, UINT64_MAX}) {
    for (int i = 0; i < 1000; ++i)
      ASSERT_LT(random_below(bound), bound) << bound;
  }
}

TEST(RandomBelow, UsesTheWholeRange) {
  // Each event below fails to happen by chance with probability at most 2^-64.
  bool seen[2] = {false, false};
  for (int i = 0; i < 64; ++i)
    seen[random_below(2)] = true;
  EXPECT_TRUE(seen[0] && seen[1]);

  // Half of all values below UINT64_MAX have the top bit set; a 32-bit source never sets it.
  bool top_bit = false;
  for (int i = 0; i < 64 && !top_bit; ++i)
    top_bit = random_below(UINT64_MAX) >> 63 != 0;
  EXPECT_TRUE(top_bit);
}

TEST(Shuffle, IsAPermutation) {
  std::vector<int> items(1000);
  std::iota(items.begin(), items.end(), 0);
  shuffle(std::span(items));
  std::vector<int> sorted = items;
  std::sort(sorted.begin(), sorted.end());
  std::vector<int> expected(1000);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(sorted, expected);
  // The chance that 1000 items keep their order is 1/1000!.
  EXPECT_NE(items, expected);
}

TEST(Shuffle, HandlesEmptySingleAndMoveOnlyItems) {
  std::vector<int> empty;
  shuffle(std::span(empty));
  EXPECT_TRUE(empty.empty());

  std::vector<int> one = {42};
  shuffle(std::span(one));
  EXPECT_EQ(one, std::vector<int>{42});

  std::vector<std::unique_ptr<int>> owned;
  for (int i = 0; i < 20; ++i)
    owned.push_back(std::make_unique<int>(i));
  shuffle(std::span(owned));
  std::vector<int> values;
  for (const auto& p : owned) {
    ASSERT_NE(p, nullptr);
    values.push_back(*p);
  }
  std::sort(values.begin(), values.end());
  std::vector<int> expected(20);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(values, expected);
}

// The half-width t of the window around p that each of `cells` frequencies, each the mean of
// `trials` independent 0/1 draws with probability p, must stay in so that a correct shuffle fails
// with probability below 1e-9. Hoeffding's inequality: P(|freq - p| >= t) <= 2 exp(-2 trials t^2);
// over all cells (union bound) that is at most cells * 2 exp(-2 trials t^2), which equals 1e-9
// for t = sqrt(ln(2 cells / 1e-9) / (2 trials)).
double hoeffding_window(std::size_t cells, std::size_t trials) {
  return std::sqrt(std::log(2.0 * static_cast<double>(cells) / 1e-9) /
                   (2.0 * static_cast<double>(trials)));
}

TEST(Shuffle, EveryItemReachesEveryPlaceEvenly) {
  // 6 items, 36 (item, place) cells, each with probability 1/6 under a uniform shuffle. With
  // 200000 shuffles the window is about +-0.0079 around 0.1667. It catches the swap-with-any
  // shuffle (j drawn below n instead of below i) and Sattolo's cycle (j drawn below i - 1, which
  // never leaves an item in place).
  constexpr std::size_t kItems = 6;
  constexpr std::size_t kTrials = 200'000;
  std::array<std::array<std::size_t, kItems>, kItems> count{};
  std::array<std::uint8_t, kItems> items{};
  for (std::size_t t = 0; t < kTrials; ++t) {
    std::iota(items.begin(), items.end(), std::uint8_t{0});
    shuffle(std::span<std::uint8_t>(items));
    for (std::size_t place = 0; place < kItems; ++place)
      ++count[items[place]][place];
  }
  const double window = hoeffding_window(kItems * kItems, kTrials);
  for (std::size_t item = 0; item < kItems; ++item) {
    for (std::size_t place = 0; place < kItems; ++place) {
      const double freq = static_cast<double>(count[item][place]) / kTrials;
      EXPECT_NEAR(freq, 1.0 / kItems, window) << "item " << item << " at place " << place;
    }
  }
}

TEST(Shuffle, EveryOrderIsEquallyLikely) {
  // 4 items have 24 orders, each with probability 1/24 (about 0.0417); with 200000 shuffles the
  // window is about +-0.0079. Order k is counted by its rank among the sorted permutations.
  constexpr std::size_t kTrials = 200'000;
  std::array<int, 4> items{};
  std::array<std::size_t, 24> count{};
  for (std::size_t t = 0; t < kTrials; ++t) {
    std::iota(items.begin(), items.end(), 0);
    shuffle(std::span<int>(items));
    std::size_t rank = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const auto smaller_after = std::count_if(items.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                               items.end(), [&](int v) { return v < items[i]; });
      rank = rank * (items.size() - i) + static_cast<std::size_t>(smaller_after);
    }
    ++count[rank];
  }
  const double window = hoeffding_window(count.size(), kTrials);
  for (std::size_t order = 0; order < count.size(); ++order) {
    const double freq = static_cast<double>(count[order]) / kTrials;
    EXPECT_NEAR(freq, 1.0 / 24, window) << "order " << order;
  }
}

}  // namespace
}  // namespace chunkveil
