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
};

void PrintTo(const LayoutCase& layout_case, std::ostream* out) {
  *out << layout_case.name;
}

class LayoutOfHeader : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutOfHeader, GivesEachPassRowsAndTheFilterStep) {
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
}

constexpr std::uint32_t kLargest = 0x7FFFFFFF;

// Adam7 of a 3x9 image: pass 2 starts at column 4 and is left out; the others hold the columns
// and rows that their start and step give (PNG standard, section 8.2).
INSTANTIATE_TEST_SUITE_P(
    Headers, LayoutOfHeader,
    ::testing::Values(
        LayoutCase{"grey8_one_pixel", header(1, 1, 8, 0, 0), {{2, 1}}, 1, 2},
        LayoutCase{"grey1_rows_round_up_to_bytes", header(9, 2, 1, 0, 0), {{3, 2}}, 1, 6},
        LayoutCase{"palette2", header(5, 3, 2, 3, 0), {{3, 3}}, 1, 9},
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

struct BadHeader {
  std::string name;
  std::vector<std::uint8_t> ihdr;
  std::string message;
};

void PrintTo(const BadHeader& bad, std::ostream* out) {
  *out << bad.name;
}

class LayoutRefuses : public ::testing::TestWithParam<BadHeader> {};

TEST_P(LayoutRefuses, WithItsMessage) {
  chunkveil_testing::expect_error(ImageLayout::of_header(GetParam().ihdr), ErrorKind::InvalidData,
                                  GetParam().message);
}

std::string impossible(const std::string& values) {
  return "IHDR chunk has impossible values: " + values;
}

INSTANTIATE_TEST_SUITE_P(
    Headers, LayoutRefuses,
    ::testing::Values(
        BadHeader{"twelve_bytes", std::vector<std::uint8_t>(12, 1),
                  "IHDR chunk holds 12 bytes, not 13"},
        BadHeader{"fourteen_bytes", std::vector<std::uint8_t>(14, 1),
                  "IHDR chunk holds 14 bytes, not 13"},
        BadHeader{"width_0", header(0, 1, 8, 0, 0),
                  impossible("width 0, height 1, bit depth 8, colour type 0, compression 0, "
                             "filter 0, interlace 0")},
        BadHeader{"height_2_to_the_31", header(1, kLargest + 1u, 8, 0, 0),
                  impossible("width 1, height 2147483648, bit depth 8, colour type 0, "
                             "compression 0, filter 0, interlace 0")},
        BadHeader{"colour_type_1", header(1, 1, 8, 1, 0),
                  impossible("width 1, height 1, bit depth 8, colour type 1, compression 0, "
                             "filter 0, interlace 0")},
        BadHeader{"grey_depth_3", header(1, 1, 3, 0, 0),
                  impossible("width 1, height 1, bit depth 3, colour type 0, compression 0, "
                             "filter 0, interlace 0")},
        BadHeader{"palette_depth_16", header(1, 1, 16, 3, 0),
                  impossible("width 1, height 1, bit depth 16, colour type 3, compression 0, "
                             "filter 0, interlace 0")},
        BadHeader{"rgb_depth_4", header(1, 1, 4, 2, 0),
                  impossible("width 1, height 1, bit depth 4, colour type 2, compression 0, "
                             "filter 0, interlace 0")},
        BadHeader{"compression_1", header(1, 1, 8, 0, 0, 1),
                  impossible("width 1, height 1, bit depth 8, colour type 0, compression 1, "
                             "filter 0, interlace 0")},
        BadHeader{"filter_1", header(1, 1, 8, 0, 0, 0, 1),
                  impossible("width 1, height 1, bit depth 8, colour type 0, compression 0, "
                             "filter 1, interlace 0")},
        BadHeader{"interlace_2", header(1, 1, 8, 0, 2),
                  impossible("width 1, height 1, bit depth 8, colour type 0, compression 0, "
                             "filter 0, interlace 2")}),
    [](const auto& case_info) { return case_info.param.name; });

}  // namespace
}  // namespace chunkveil
