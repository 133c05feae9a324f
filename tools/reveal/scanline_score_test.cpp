#include "tools/reveal/scanline_score.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "png/image_layout.hpp"
#include "png/palette_levels.hpp"
#include "tests/support/made_image.hpp"

namespace chunkveil {
namespace {

using Bytes = chunkveil_testing::Bytes;

ImageLayout layout_of(std::uint32_t width, std::uint32_t height, std::uint8_t colour) {
  const auto layout =
      ImageLayout::of_header(chunkveil_testing::header_data(width, height, 8, colour, 0));
  EXPECT_TRUE(layout.has_value());
  return *layout;
}

// `rows` (each of the same length, pixels of `step` bytes), each filtered with `type` (PNG
// standard, section 9.2) behind its filter-type byte.
Bytes filtered(const std::vector<Bytes>& rows, std::uint8_t type, std::size_t step) {
  Bytes out;
  const Bytes zeros(rows.front().size(), 0);
  for (std::size_t y = 0; y < rows.size(); ++y) {
    out.push_back(type);
    chunkveil_testing::filter_row(type, rows[y], y == 0 ? zeros : rows[y - 1], step, out);
  }
  return out;
}

struct Scored {
  bool accepted;
  std::uint64_t distance_sum;
  std::uint64_t scored;
};

Scored score_all(const ImageLayout& layout, const Bytes& bytes) {
  ScanlineScore score(layout);
  Scored result{true, 0, 0};
  result.accepted = score.consume(bytes, result.distance_sum, result.scored);
  return result;
}

// A 4x2 grey image whose bytes take each of the median edge predictor's three cases: the
// neighbour above left (c) at or above both others (the lower of the left and upper neighbours is
// predicted), at or below both (the higher), and between them (the plane a + b - c). Bytes before
// a row's start and above the first row count as zeros.
const std::vector<Bytes> kGrey = {{10, 20, 90, 30}, {50, 15, 5, 7}};
// Row 0: 10 - 0, 20 - 10, 90 - 20, 30 - 90; row 1: 50 - 10 (c 0 below a 0, b 10), 15 - 50 (c 10
// below), 5 - 85 (c 20 between 15 and 90: the plane 15 + 90 - 20), 7 - 5 (c 90 above 5 and 30).
constexpr std::uint64_t kGreyDistance = 10 + 10 + 70 + 60 + 40 + 35 + 80 + 2;

// Every filter type is undone before the score: the same pixels filtered each way score alike,
// fed whole or in two pieces cut anywhere, for each size of pixel that PNG images have.
struct PixelCase {
  std::string name;
  std::uint8_t depth, colour;
  std::size_t step;
};

void PrintTo(const PixelCase& pixel_case, std::ostream* out) {
  *out << pixel_case.name;
}

class EveryFilterType : public ::testing::TestWithParam<PixelCase> {};

TEST_P(EveryFilterType, ScoresThePixelsItEncodes) {
  const PixelCase& pixel = GetParam();
  constexpr std::uint32_t kWidth = 5, kHeight = 4;
  const auto layout = ImageLayout::of_header(
      chunkveil_testing::header_data(kWidth, kHeight, pixel.depth, pixel.colour, 0));
  ASSERT_TRUE(layout.has_value());
  ASSERT_EQ(layout->filter_step(), pixel.step);
  std::vector<Bytes> rows(kHeight);
  std::uint32_t noise = 7;
  for (Bytes& row : rows)
    for (std::size_t i = 0; i < kWidth * pixel.step; ++i) {
      noise = noise * 1664525u + 1013904223u;
      row.push_back(static_cast<std::uint8_t>(noise >> 24));
    }
  const Scored unfiltered = score_all(*layout, filtered(rows, 0, pixel.step));
  ASSERT_TRUE(unfiltered.accepted);
  ASSERT_EQ(unfiltered.scored, kWidth * kHeight * pixel.step);
  for (std::uint8_t type = 1; type <= 4; ++type) {
    const Bytes bytes = filtered(rows, type, pixel.step);
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
      SCOPED_TRACE("filter type " + std::to_string(type) + ", cut after byte " +
                   std::to_string(cut));
      ScanlineScore score(*layout);
      std::uint64_t sum = 0, scored = 0;
      EXPECT_TRUE(score.consume(std::span(bytes).first(cut), sum, scored));
      EXPECT_TRUE(score.consume(std::span(bytes).subspan(cut), sum, scored));
      EXPECT_EQ(sum, unfiltered.distance_sum);
      EXPECT_EQ(scored, unfiltered.scored);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(PixelSizes, EveryFilterType,
                         ::testing::Values(PixelCase{"grey8", 8, 0, 1},
                                           PixelCase{"grey_alpha8", 8, 4, 2},
                                           PixelCase{"rgb8", 8, 2, 3}, PixelCase{"rgba8", 8, 6, 4},
                                           PixelCase{"rgb16", 16, 2, 6},
                                           PixelCase{"rgba16", 16, 6, 8}),
                         [](const auto& case_info) { return case_info.param.name; });

// From a pass's third row on, where the column runs smoothly, a byte is predicted by the median of
// the byte on the left, the byte above and the line through the two bytes above, held within 0 and
// 255; where the two bytes above differ by more than 16, by the median edge detector. A 4x3 grey
// image whose third row takes each case: a smooth column (x 0), one that is not (x 1), and lines
// that reach past 255 (x 2) and below 0 (x 3).
const std::vector<Bytes> kThreeRows = {{100, 50, 240, 15}, {110, 90, 250, 5}, {130, 60, 200, 40}};
// The first two rows as in kGrey: 100 + 50 + 190 + 225, and 10 + 30 (the plane 110 + 50 - 100) +
// 10 + 20 (the plane 250 + 15 - 240). Row 2: 130 - median(0, 110, 120); 60 - the plane
// 130 + 90 - 110 (90 and 50 above: no line); 200 - median(60, 250, 255) (the line 260 held at
// 255); 40 - median(200, 5, 0) (the line -5 held at 0).
constexpr std::uint64_t kThreeRowsDistance = 565 + 70 + (20 + 50 + 50 + 35);

// The grey images of known distances, 4 pixels wide.
struct KnownImage {
  const std::vector<Bytes>* rows;
  std::uint64_t distance;
};
const KnownImage kKnownImages[] = {{&kGrey, kGreyDistance}, {&kThreeRows, kThreeRowsDistance}};

TEST(ScanlineScore, DistancesKnownAnswerUnderEveryFilterType) {
  for (const auto& [rows, distance] : kKnownImages) {
    const auto height = static_cast<std::uint32_t>(rows->size());
    for (std::uint8_t type = 0; type <= 4; ++type) {
      SCOPED_TRACE(std::to_string(height) + " rows, filter type " + std::to_string(type));
      const Scored grey = score_all(layout_of(4, height, 0), filtered(*rows, type, 1));
      EXPECT_TRUE(grey.accepted);
      EXPECT_EQ(grey.distance_sum, distance);
      EXPECT_EQ(grey.scored, 4u * height);
    }
  }
}

// `bytes` scored in two pieces, cut after byte `cut`: the first by one score, the second by a copy
// of it.
struct CutScore : Scored {
  bool at_end;
};
CutScore score_cut(const ImageLayout& layout, const Bytes& bytes, std::size_t cut) {
  ScanlineScore first(layout), second(layout);
  CutScore result{{true, 0, 0}, false};
  result.accepted = first.consume(std::span(bytes).first(cut), result.distance_sum, result.scored);
  second.copy_from(first);
  result.accepted =
      second.consume(std::span(bytes).subspan(cut), result.distance_sum, result.scored) &&
      result.accepted;
  result.at_end = second.at_end();
  return result;
}

// A score fed in pieces, and copied between them, adds up to the score of the whole: the copy
// takes the current row so far and both rows above.
TEST(ScanlineScore, PiecesAndCopiesAddUpToTheWhole) {
  for (const auto& [rows, distance] : kKnownImages) {
    const auto height = static_cast<std::uint32_t>(rows->size());
    SCOPED_TRACE(std::to_string(height) + " rows");
    const ImageLayout layout = layout_of(4, height, 0);
    const Bytes bytes = filtered(*rows, 4, 1);
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
      SCOPED_TRACE("cut after byte " + std::to_string(cut));
      const CutScore whole = score_cut(layout, bytes, cut);
      EXPECT_TRUE(whole.accepted);
      EXPECT_EQ(whole.distance_sum, distance);
      EXPECT_EQ(whole.scored, 4u * height);
      EXPECT_TRUE(whole.at_end);
    }
  }
}

// A palette image whose indices stand for grey levels in no order of their own: index 7v + 3
// (modulo 256, one index for each level) is the level v. With its levels taken it scores as the
// grey image of those levels, whichever filter its indices went through and wherever it is cut
// and copied; without them its indices are scored, which jump where the levels change a little.
TEST(ScanlineScore, APaletteImageScoresAsTheGreyImageOfItsLevels) {
  const auto index_of = [](std::uint8_t level) { return static_cast<std::uint8_t>(7 * level + 3); };
  Bytes palette(256 * 3);
  for (unsigned level = 0; level < 256; ++level)
    for (std::size_t k = 0; k < 3; ++k)
      palette[3 * std::size_t{index_of(static_cast<std::uint8_t>(level))} + k] =
          static_cast<std::uint8_t>(level);
  for (const auto& [rows, distance] : kKnownImages) {
    const auto height = static_cast<std::uint32_t>(rows->size());
    std::vector<Bytes> indices = *rows;
    for (Bytes& row : indices)
      for (std::uint8_t& byte : row)
        byte = index_of(byte);
    ImageLayout layout = layout_of(4, height, 3);
    const Bytes plain = filtered(indices, 0, 1);
    EXPECT_NE(score_all(layout, plain).distance_sum, distance);
    ASSERT_TRUE(layout.take_index_levels(palette_levels(palette)));
    for (std::uint8_t type = 0; type <= 4; ++type) {
      const Bytes bytes = filtered(indices, type, 1);
      for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        SCOPED_TRACE(std::to_string(height) + " rows, filter type " + std::to_string(type) +
                     ", cut after byte " + std::to_string(cut));
        const CutScore whole = score_cut(layout, bytes, cut);
        EXPECT_TRUE(whole.accepted);
        EXPECT_EQ(whole.distance_sum, distance);
        EXPECT_EQ(whole.scored, 4u * height);
      }
    }
  }
}

// A row must start with a filter type from 0 to 4, and the bytes end with the last row.
TEST(ScanlineScore, RefusesAFilterTypeOver4AndBytesPastTheLastRow) {
  const ImageLayout layout = layout_of(4, 2, 0);
  Bytes bad_type = filtered(kGrey, 0, 1);
  bad_type[5] = 5;
  EXPECT_FALSE(score_all(layout, bad_type).accepted);
  Bytes one_more = filtered(kGrey, 0, 1);
  one_more.push_back(0);
  EXPECT_FALSE(score_all(layout, one_more).accepted);
  ScanlineScore score(layout);
  std::uint64_t sum = 0, scored = 0;
  const Bytes whole = filtered(kGrey, 0, 1);
  ASSERT_TRUE(score.consume(std::span(whole).first(whole.size() - 1), sum, scored));
  EXPECT_FALSE(score.at_end());
  ASSERT_TRUE(score.consume(std::span(whole).last(1), sum, scored));
  EXPECT_TRUE(score.at_end());
}

}  // namespace
}  // namespace chunkveil
