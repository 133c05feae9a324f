#include "png/image_layout.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "common/byte_order.hpp"
#include "tests/support/expect_error.hpp"

namespace chunkveil {
namespace {

using Pass = ImageLayout::Pass;

// Builds the 13 data bytes of an IHDR chunk without checking the values, so that impossible
// headers can be made as well. The parameters are not in byte order: interlace, the last byte,
// comes before compression and filter, which lets cases leave those two at their default of 0.
std::vector<std::uint8_t> header(std::uint32_t width, std::uint32_t height, std::uint8_t depth,
                                 std::uint8_t colour, std::uint8_t interlace,
                                 std::uint8_t compression = 0, std::uint8_t filter = 0) {
  std::vector<std::uint8_t> data(13, 0);
  store_be32(width, std::span<std::uint8_t>(data).subspan<0, 4>());
  store_be32(height, std::span<std::uint8_t>(data).subspan<4, 4>());
  data[8] = depth;
  data[9] = colour;
  data[10] = compression;
  data[11] = filter;
  data[12] = interlace;
  return data;
}

struct LayoutCase {
  std::string name;
  std::vector<std::uint8_t> ihdr;
  std::vector<Pass> passes;
  std::size_t step;
  std::uint64_t total;
  bool indexed = false;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case's name on failure
// instead of dumping the object.
void PrintTo(const LayoutCase& layout_case, std::ostream* out) {
  *out << layout_case.name;
}

class LayoutOfHeader : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutOfHeader, GivesEachPassRowsTheFilterStepAndWhetherIndexed) {
  const auto layout = ImageLayout::of_header(GetParam().ihdr);
  ASSERT_TRUE(layout.has_value()) << layout.error().message;
  ASSERT_EQ(layout->passes().size(), GetParam().passes.size());
  for (std::size_t i = 0; i < GetParam().passes.size(); ++i) {
    SCOPED_TRACE("pass " + std::to_string(i));
    EXPECT_EQ(layout->passes()[i].row_length, GetParam().passes[i].row_length);
    EXPECT_EQ(layout->passes()[i].rows, GetParam().passes[i].rows);
  }
  EXPECT_EQ(layout->filter_step(), GetParam().step);
  EXPECT_EQ(layout->total_bytes(), GetParam().total);
  EXPECT_EQ(layout->indexed(), GetParam().indexed);
}

// The largest width or height that of_header accepts, 2^31 - 1.
constexpr std::uint32_t kLargest = 0x7FFFFFFF;

// Adam7 of a 3x9 image: pass 2 starts at column 4 and is left out; the others hold the columns
// and rows that their start and step give (PNG standard, section 8.2).
INSTANTIATE_TEST_SUITE_P(
    Headers, LayoutOfHeader,
    ::testing::Values(
        LayoutCase{"grey8_one_pixel", header(1, 1, 8, 0, 0), {{2, 1}}, 1, 2},
        LayoutCase{"grey1_rows_round_up_to_bytes", header(9, 2, 1, 0, 0), {{3, 2}}, 1, 6},
        LayoutCase{"palette2", header(5, 3, 2, 3, 0), {{3, 3}}, 1, 9, true},
        LayoutCase{"rgb8", header(4, 2, 8, 2, 0), {{13, 2}}, 3, 26},
        LayoutCase{"grey_alpha16", header(2, 1, 16, 4, 0), {{9, 1}}, 4, 9},
        LayoutCase{"rgba16", header(5, 1, 16, 6, 0), {{41, 1}}, 8, 41},
        LayoutCase{"interlaced_grey1_3x9",
                   header(3, 9, 1, 0, 1),
                   {{2, 2}, {2, 1}, {2, 3}, {2, 2}, {2, 5}, {2, 4}},
                   1,
                   34},
        LayoutCase{"interlaced_one_pixel_only_pass_1", header(1, 1, 8, 2, 1), {{4, 1}}, 3, 4},
        LayoutCase{"interlaced_8x8_all_passes",
                   header(8, 8, 8, 0, 1),
                   {{2, 1}, {2, 1}, {3, 1}, {3, 2}, {5, 2}, {5, 4}, {9, 4}},
                   1,
                   2 + 2 + 3 + 6 + 10 + 20 + 36},
        LayoutCase{"largest_rgba16_saturates_the_total",
                   header(kLargest, kLargest, 16, 6, 0),
                   {{1 + std::uint64_t{kLargest} * 8, kLargest}},
                   8,
                   std::numeric_limits<std::uint64_t>::max()}),
    [](const auto& case_info) { return case_info.param.name; });

// Grey levels stand for 8-bit indices only: where a byte holds several indices, or no index, a
// level of the byte would be a level of no pixel.
TEST(ImageLayout, TakesIndexLevelsForEightBitIndicesOnly) {
  PaletteLevels levels{};
  levels[3] = 200;
  const struct {
    const char* name;
    std::uint8_t depth, colour;
    bool taken;
  } cases[] = {
      {"palette8", 8, 3, true}, {"palette4", 4, 3, false}, {"palette1", 1, 3, false},
      {"grey8", 8, 0, false},   {"rgb8", 8, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto layout = ImageLayout::of_header(header(4, 4, c.depth, c.colour, 0));
    ASSERT_TRUE(layout.has_value()) << layout.error().message;
    EXPECT_EQ(layout->index_levels(), nullptr);
    EXPECT_EQ(layout->take_index_levels(levels), c.taken);
    if (c.taken) {
      ASSERT_NE(layout->index_levels(), nullptr);
      EXPECT_EQ((*layout->index_levels())[3], 200);
    } else {
      EXPECT_EQ(layout->index_levels(), nullptr);
    }
  }
}

// Where the next scanline starts, from every kind of position: a row's start, its middle, its
// last byte, the last row's tail, the data's end and beyond, and near UINT64_MAX where the largest
// layout's rows no longer fit.
TEST(ImageLayout, NextRowStartIsTheNextFilterTypeByte) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The filter-type byte and 8 bytes per pixel come to 2^34 - 7. Row 2^30 is the last whose start
  // fits in 64 bits, well short of the image's 2^31 - 1 rows.
  const std::uint64_t largest_row = 1 + std::uint64_t{kLargest} * 8;
  // The pass numbers in these names count from 0. The seven passes of the interlaced 8x8 image
  // start at bytes 0, 2, 4, 7, 13, 23 and 43, and the data ends at 79. Byte 19 thus lies in the
  // second 5-byte row of the pass at 13, and the next row is the first of the pass at 23. For the
  // largest image, kMax - 5 rounds up to row 2^30 + 1, whose start no longer fits, so the
  // saturated total is expected.
  const struct {
    const char* name;
    std::vector<std::uint8_t> ihdr;
    std::uint64_t at;
    std::uint64_t start;
  } cases[] = {
      {"rgb8 at the start", header(4, 2, 8, 2, 0), 0, 0},
      {"rgb8 in the first row", header(4, 2, 8, 2, 0), 1, 13},
      {"rgb8 at the first row's last byte", header(4, 2, 8, 2, 0), 12, 13},
      {"rgb8 at the second row", header(4, 2, 8, 2, 0), 13, 13},
      {"rgb8 in the last row", header(4, 2, 8, 2, 0), 14, 26},
      {"rgb8 at the end", header(4, 2, 8, 2, 0), 26, 26},
      {"rgb8 past the end", header(4, 2, 8, 2, 0), 27, 26},
      {"rgb8 at UINT64_MAX", header(4, 2, 8, 2, 0), kMax, 26},
      {"interlaced 8x8 in pass 2", header(8, 8, 8, 0, 1), 5, 7},
      {"interlaced 8x8 in pass 3's last row", header(8, 8, 8, 0, 1), 12, 13},
      {"interlaced 8x8 in pass 4", header(8, 8, 8, 0, 1), 19, 23},
      {"interlaced 8x8 in the last row", header(8, 8, 8, 0, 1), 71, 79},
      {"largest in its first row", header(kLargest, kLargest, 16, 6, 0), 1, largest_row},
      {"largest in its second row", header(kLargest, kLargest, 16, 6, 0), largest_row + 1,
       2 * largest_row},
      {"largest near UINT64_MAX", header(kLargest, kLargest, 16, 6, 0), kMax - 5, kMax},
      {"largest at UINT64_MAX", header(kLargest, kLargest, 16, 6, 0), kMax, kMax},
  };
  for (const auto& row_case : cases) {
    SCOPED_TRACE(row_case.name);
    const auto layout = ImageLayout::of_header(row_case.ihdr);
    // Ends the whole test, not just this case, because the next line dereferences the layout.
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->next_row_start(row_case.at), row_case.start);
  }
}

// One header and the exact error text it must produce. The name follows the same rules as in
// LayoutCase, as it too ends up in the test name.
struct HeaderCase {
  std::string name;
  std::vector<std::uint8_t> ihdr;
  std::string message;  // empty: accepted
};

void PrintTo(const HeaderCase& header_case, std::ostream* out) {
  *out << header_case.name;
}

class HeaderRules : public ::testing::TestWithParam<HeaderCase> {};

// Each value the PNG standard (section 11.2.1) does not allow is refused with the message that
// names every field; the values next to it are accepted.
TEST_P(HeaderRules, RefusesEveryImpossibleValue) {
  const auto layout = ImageLayout::of_header(GetParam().ihdr);
  // An accepted header is checked for success only; the layouts themselves are the business of
  // LayoutOfHeader.
  if (GetParam().message.empty())
    EXPECT_TRUE(layout.has_value()) << layout.error().message;
  else
    chunkveil_testing::expect_error(layout, ErrorKind::InvalidData, GetParam().message);
}

// Limits are tested from both sides where a neighbour is legal: a width of 2^31 is refused and
// 2^31 - 1 accepted, a palette depth of 16 refused and 8 accepted. The cases of 12 and 14 bytes
// expect a message with the size alone, because of_header checks the length before it reads any
// field.
INSTANTIATE_TEST_SUITE_P(
    Values, HeaderRules,
    ::testing::Values(
        HeaderCase{"Interlace2", header(8, 8, 8, 2, 2),
                   "IHDR chunk has impossible values: width 8, height 8, bit depth 8, colour type "
                   "2, compression 0, filter 0, interlace 2"},
        HeaderCase{"Interlace1", header(8, 8, 8, 2, 1), ""},
        HeaderCase{"Palette16Bit", header(8, 8, 16, 3, 0),
                   "IHDR chunk has impossible values: width 8, height 8, bit depth 16, colour "
                   "type 3, compression 0, filter 0, interlace 0"},
        HeaderCase{"Palette8Bit", header(8, 8, 8, 3, 0), ""},
        HeaderCase{"Palette1Bit", header(8, 8, 1, 3, 0), ""},
        HeaderCase{"Grey16Bit", header(8, 8, 16, 0, 0), ""},
        HeaderCase{"Width0", header(0, 8, 8, 2, 0),
                   "IHDR chunk has impossible values: width 0, height 8, bit depth 8, colour type "
                   "2, compression 0, filter 0, interlace 0"},
        HeaderCase{"Height0", header(8, 0, 8, 2, 0),
                   "IHDR chunk has impossible values: width 8, height 0, bit depth 8, colour type "
                   "2, compression 0, filter 0, interlace 0"},
        HeaderCase{"Height2To31", header(8, 0x80000000u, 8, 2, 0),
                   "IHDR chunk has impossible values: width 8, height 2147483648, bit depth 8, "
                   "colour type 2, compression 0, filter 0, interlace 0"},
        HeaderCase{"Width2To31", header(0x80000000u, 8, 8, 2, 0),
                   "IHDR chunk has impossible values: width 2147483648, height 8, bit depth 8, "
                   "colour type 2, compression 0, filter 0, interlace 0"},
        HeaderCase{"Width2To31Less1", header(0x7FFFFFFFu, 1, 8, 2, 0), ""},
        HeaderCase{"ColourType1", header(8, 8, 8, 1, 0),
                   "IHDR chunk has impossible values: width 8, height 8, bit depth 8, colour type "
                   "1, compression 0, filter 0, interlace 0"},
        HeaderCase{"ColourType7", header(8, 8, 8, 7, 0),
                   "IHDR chunk has impossible values: width 8, height 8, bit depth 8, colour type "
                   "7, compression 0, filter 0, interlace 0"},
        HeaderCase{"Grey3Bit", header(8, 8, 3, 0, 0),
                   "IHDR chunk has impossible values: width 8, height 8, bit depth 3, colour type "
                   "0, compression 0, filter 0, interlace 0"},
        HeaderCase{"Rgb4Bit", header(8, 8, 4, 2, 0),
                   "IHDR chunk has impossible values: width 8, height 8, bit depth 4, colour type "
                   "2, compression 0, filter 0, interlace 0"},
        HeaderCase{"Compression1", header(8, 8, 8, 2, 0, 1, 0),
                   "IHDR chunk has impossible values: width 8, height 8, bit depth 8, colour type "
                   "2, compression 1, filter 0, interlace 0"},
        HeaderCase{"Filter1", header(8, 8, 8, 2, 0, 0, 1),
                   "IHDR chunk has impossible values: width 8, height 8, bit depth 8, colour type "
                   "2, compression 0, filter 1, interlace 0"},
        HeaderCase{"Of12Bytes", std::vector<std::uint8_t>(12, 1),
                   "IHDR chunk holds 12 bytes, not 13"},
        HeaderCase{"Of14Bytes", std::vector<std::uint8_t>(14, 1),
                   "IHDR chunk holds 14 bytes, not 13"}),
    [](const auto& case_info) { return case_info.param.name; });

}  // namespace
}  // namespace chunkveil
