/*
 * Checks to_hex against a table of values and minimum widths: the minimum pads short results with
 * zeros but does not cut long ones, so 0x100000000 at width 8 keeps its nine digits.
 */
#include "common/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace chunkveil {
namespace {

TEST(ToHex, UpperCaseWithoutPrefixZeroFilledToMinimum) {
  struct Case {
    std::uint64_t value;
    std::size_t min_digits;
    const char* expected;
  };
  const Case cases[] = {
      {0, 1, "0"},
      {0xABCDEF, 1, "ABCDEF"},
      {0x12ABCD, 1, "12ABCD"},
      {0x2000, 1, "2000"},
      {0, 8, "00000000"},
      {0x80000000, 8, "80000000"},
      {0x100000000, 8, "100000000"},
      {0x1F, 8, "0000001F"},
      {UINT64_MAX, 8, "FFFFFFFFFFFFFFFF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_hex(c.value, c.min_digits), c.expected) << c.value;
  }
}

}  // namespace
}  // namespace chunkveil
