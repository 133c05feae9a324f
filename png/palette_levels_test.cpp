#include "png/palette_levels.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace chunkveil {
namespace {

TEST(PaletteLevels, GivesEachEntryItsLumaAndGreyItsOwnLevel) {
  const std::vector<std::uint8_t> palette = {
      0,   0,   0,    // black
      255, 255, 255,  // white
      255, 0,   0,    // red: (77 * 255 + 128) / 256
      0,   255, 0,    // green: (150 * 255 + 128) / 256
      0,   0,   255,  // blue: (29 * 255 + 128) / 256
      99,  99,  99,   // grey keeps its level
      200, 100, 50,   // (77 * 200 + 150 * 100 + 29 * 50 + 128) / 256
  };
  const PaletteLevels levels = palette_levels(palette);
  EXPECT_EQ(levels[0], 0);
  EXPECT_EQ(levels[1], 255);
  EXPECT_EQ(levels[2], 77);
  EXPECT_EQ(levels[3], 149);
  EXPECT_EQ(levels[4], 29);
  EXPECT_EQ(levels[5], 99);
  EXPECT_EQ(levels[6], 124);
  for (std::size_t i = 7; i < levels.size(); ++i)
    EXPECT_EQ(levels[i], 0) << "index " << i << " past the palette";
}

TEST(PaletteLevels, LeavesOutAPartEntryAndEntriesPastTheIndices) {
  // Two whole entries and two bytes of a third.
  EXPECT_EQ(palette_levels(std::vector<std::uint8_t>{9, 9, 9, 8, 8, 8, 7, 7})[2], 0);
  // 257 entries of white: the 257th is no 8-bit index.
  const PaletteLevels levels = palette_levels(std::vector<std::uint8_t>(257 * 3, 255));
  EXPECT_EQ(levels[255], 255);
  EXPECT_EQ(palette_levels({})[0], 0);
}

}  // namespace
}  // namespace chunkveil
