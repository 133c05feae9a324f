/*
 * Exercises Velloc over small buffers of numbered bytes. Results are compared by address as well
 * as by size, which shows that the views point into the caller's buffer and that a refused request
 * leaves the cursor where it was. The tests go from single requests at the bounds, through the
 * fixed-size form, to whole sequences of requests whose views must cover the buffer without gap or
 * overlap.
 */
#include "cursor/velloc.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

namespace chunkveil {
namespace {

// Repeats the message in full instead of taking it from Velloc, so a change of its wording fails
// here.
constexpr const char* kOutOfBounds =
    "Velloc advance would result in an index that is out of bounds";

// Byte i holds i + 1, so within the sizes used here no two bytes are equal and a view at a wrong
// offset cannot match by content. The values would repeat beyond 256 bytes.
std::vector<std::uint8_t> counting_bytes(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{1});
  return bytes;
}

void expect_out_of_bounds(const IoError& error) {
  EXPECT_EQ(error.kind, ErrorKind::UnexpectedEof);
  EXPECT_EQ(error.message, kOutOfBounds);
}

// Bound test around what remains: one short, exact, one over and the largest size.
TEST(VellocAdvance, BoundaryAroundRemaining) {
  const auto bytes = counting_bytes(10);
  struct Case {
    std::size_t n;
    bool succeeds;
  };
  const std::size_t remaining = 6;  // after taking 4 first
  // With 4 bytes taken, the largest size less 3, plus 4, is one past the largest size and would
  // come out as 0; a bound test that added the position would let it through.
  const Case cases[] = {
      {0, true},
      {remaining - 1, true},
      {remaining, true},
      {remaining + 1, false},
      {std::numeric_limits<std::size_t>::max(), false},
      {std::numeric_limits<std::size_t>::max() - 3, false},  // pos + n would wrap to 0
  };
  for (const Case& c : cases) {
    Velloc cursor(bytes);
    ASSERT_TRUE(cursor.advance(4).has_value());
    const auto before = cursor.remaining();
    auto got = cursor.advance(c.n);
    ASSERT_EQ(got.has_value(), c.succeeds) << "n=" << c.n;
    if (c.succeeds) {
      EXPECT_EQ(got->data(), bytes.data() + 4);
      EXPECT_EQ(got->size(), c.n);
      EXPECT_EQ(cursor.remaining().data(), bytes.data() + 4 + c.n);
      EXPECT_EQ(cursor.remaining().size(), remaining - c.n);
    } else {
      expect_out_of_bounds(got.error());
      EXPECT_EQ(cursor.remaining().data(), before.data());
      EXPECT_EQ(cursor.remaining().size(), before.size());
    }
  }
}

TEST(VellocAdvance, ZeroSucceedsEvenOnEmptyCursor) {
  Velloc empty(std::span<const std::uint8_t>{});
  auto got = empty.advance(0);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->empty());
  expect_out_of_bounds(empty.advance(1).error());
}

TEST(VellocAdvance, DrainingThenZeroStillWorksAndOneFails) {
  const auto bytes = counting_bytes(5);
  Velloc cursor(bytes);
  auto all = cursor.advance(5);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->data(), bytes.data());
  EXPECT_TRUE(cursor.remaining().empty());
  auto zero = cursor.advance(0);
  ASSERT_TRUE(zero.has_value());
  // An empty view at the end still has a position, one past the last byte, which may be compared
  // but not read.
  EXPECT_EQ(zero->data(), bytes.data() + 5);
  expect_out_of_bounds(cursor.advance(1).error());
}

TEST(VellocAdvance, FailureConsumesNothingAndSmallerRequestStillSucceeds) {
  const auto bytes = counting_bytes(7);
  Velloc cursor(bytes);
  expect_out_of_bounds(cursor.advance(8).error());
  auto exact = cursor.advance(7);
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->data(), bytes.data());
  EXPECT_EQ(exact->size(), 7u);
}

TEST(VellocAdvanceArray, FourWithThreeLeftFailsAndKeepsThem) {
  const auto bytes = counting_bytes(3);
  Velloc cursor(bytes);
  auto got = cursor.advance_array<4>();
  ASSERT_FALSE(got.has_value());
  expect_out_of_bounds(got.error());
  EXPECT_EQ(cursor.remaining().size(), 3u);
  EXPECT_EQ(cursor.remaining().data(), bytes.data());
}

TEST(VellocAdvanceArray, ExactlyFourLeftSucceedsAndEmpties) {
  const auto bytes = counting_bytes(4);
  Velloc cursor(bytes);
  auto got = cursor.advance_array<4>();
  ASSERT_TRUE(got.has_value());
  // The length must be part of the type: a span of dynamic extent could hold four bytes too, but
  // would fail here.
  static_assert(decltype(got)::value_type::extent == 4);
  EXPECT_EQ(got->data(), bytes.data());
  EXPECT_EQ((*got)[3], 4);
  EXPECT_TRUE(cursor.remaining().empty());
}

// The same bytes read through different sequences of requests give the same views: each view
// starts where the previous one ended, and earlier views keep their bytes whatever follows.
TEST(VellocAdvance, ViewsAreAdjacentAndStableAcrossLayouts) {
  const auto bytes = counting_bytes(20);
  // Each layout sums to 20, so each must leave the cursor empty; requests for zero bytes stand at
  // the start, in the middle and at the end.
  const std::vector<std::vector<std::size_t>> layouts = {
      {20}, {0, 20, 0}, {8, 4, 8}, {1, 1, 1, 17}, {8, 0, 12}, {3, 5, 7, 5},
  };
  for (const auto& layout : layouts) {
    Velloc cursor(bytes);
    std::vector<std::span<const std::uint8_t>> views;
    for (std::size_t n : layout) {
      auto got = cursor.advance(n);
      ASSERT_TRUE(got.has_value());
      views.push_back(*got);
      // A failing request in between must not disturb anything.
      const auto refused = cursor.advance(cursor.remaining().size() + 1);
      ASSERT_FALSE(refused.has_value());
      expect_out_of_bounds(refused.error());
    }
    // The expected address moves along by the size of each view, so a gap, an overlap or a copy
    // shows at the first view it affects.
    const std::uint8_t* expected_start = bytes.data();
    std::size_t covered = 0;
    for (const auto& view : views) {
      EXPECT_EQ(view.data(), expected_start);
      for (std::size_t i = 0; i < view.size(); ++i) {
        EXPECT_EQ(view[i], bytes[covered + i]);
      }
      expected_start += view.size();
      covered += view.size();
    }
    EXPECT_EQ(covered, bytes.size());
    EXPECT_TRUE(cursor.remaining().empty());
  }
}

// The two reads a chunk walk makes, 8 then 4 fixed bytes, over every cut of a 12-byte buffer.
TEST(VellocAdvanceArray, HeadThenCrcOverEveryCut) {
  const auto bytes = counting_bytes(12);
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    // There are three outcomes: a cut of 0 to 7 refuses the head and keeps all the bytes; 8 to 11
    // gives the head, refuses the last four and keeps cut - 8 bytes, so 2 at a cut of 10; 12 gives
    // both.
    Velloc cursor(std::span<const std::uint8_t>(bytes).first(cut));
    auto head = cursor.advance_array<8>();
    ASSERT_EQ(head.has_value(), cut >= 8) << cut;
    if (!head) {
      EXPECT_EQ(cursor.remaining().size(), cut);
      continue;
    }
    EXPECT_EQ(head->data(), bytes.data());
    auto crc = cursor.advance_array<4>();
    ASSERT_EQ(crc.has_value(), cut == 12) << cut;
    if (crc) {
      EXPECT_EQ(crc->data(), bytes.data() + 8);
    } else {
      EXPECT_EQ(cursor.remaining().size(), cut - 8);
    }
  }
}

}  // namespace
}  // namespace chunkveil
