/*
 * Checks is_valid_utf8 at the edges of each sequence length. The table sets the smallest and
 * largest code points of the two-, three- and four-byte forms beside byte patterns that must be
 * refused: overlong forms, surrogates, values above U+10FFFF, wrong continuation bytes and cut
 * sequences. A separate test shows that the end of the span, not of the underlying buffer, limits
 * what is read.
 */
#include "common/utf8.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace chunkveil {
namespace {

struct Utf8Case {
  std::string_view what;
  std::vector<std::uint8_t> bytes;
  bool valid;
};

TEST(IsValidUtf8, Table) {
  // Accepted and refused rows meet at the bounds of the second byte: ED 9F BF is U+D7FF and
  // passes, while ED A0 80 would be U+D800 and fails because ED allows a second byte only up to
  // 9F. Refused rows that start with valid text check that the walk goes on past the first
  // sequence.
  const std::vector<Utf8Case> cases = {
      {"empty", {}, true},
      {"ASCII", {'f', 'l', 'a', 'g', 0x00, 0x7F}, true},
      {"two bytes, smallest U+0080", {0xC2, 0x80}, true},
      {"two bytes, largest U+07FF", {0xDF, 0xBF}, true},
      {"three bytes, smallest U+0800", {0xE0, 0xA0, 0x80}, true},
      {"three bytes, last before surrogates U+D7FF", {0xED, 0x9F, 0xBF}, true},
      {"three bytes, first after surrogates U+E000", {0xEE, 0x80, 0x80}, true},
      {"three bytes, largest U+FFFF", {0xEF, 0xBF, 0xBF}, true},
      {"four bytes, smallest U+10000", {0xF0, 0x90, 0x80, 0x80}, true},
      {"four bytes, largest U+10FFFF", {0xF4, 0x8F, 0xBF, 0xBF}, true},
      {"mixed forms", {'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80, 'z'}, true},

      {"lone continuation byte", {0x80}, false},
      {"continuation byte after ASCII", {'a', 0xBF}, false},
      {"overlong two bytes C0", {0xC0, 0x80}, false},
      {"overlong two bytes C1", {0xC1, 0xBF}, false},
      {"overlong three bytes E0 80", {0xE0, 0x80, 0x80}, false},
      {"overlong three bytes E0 9F", {0xE0, 0x9F, 0xBF}, false},
      {"overlong four bytes F0 80", {0xF0, 0x80, 0x80, 0x80}, false},
      {"overlong four bytes F0 8F", {0xF0, 0x8F, 0xBF, 0xBF}, false},
      {"first surrogate U+D800", {0xED, 0xA0, 0x80}, false},
      {"last surrogate U+DFFF", {0xED, 0xBF, 0xBF}, false},
      {"above U+10FFFF (F4 90)", {0xF4, 0x90, 0x80, 0x80}, false},
      {"lead byte F5", {0xF5, 0x80, 0x80, 0x80}, false},
      {"lead byte F8", {0xF8, 0x88, 0x80, 0x80, 0x80}, false},
      {"lead byte FF", {0xFF}, false},
      {"bad second byte of two", {0xC3, 0x41}, false},
      {"bad third byte of three", {0xE2, 0x82, 0x41}, false},
      {"bad fourth byte of four", {0xF0, 0x9F, 0x98, 0xC0}, false},
      {"two-byte form cut at the end", {'a', 0xC3}, false},
      {"three-byte form cut after one byte", {0xE2}, false},
      {"three-byte form cut after two bytes", {'a', 0xE2, 0x82}, false},
      {"four-byte form cut after three bytes", {0xF0, 0x9F, 0x98}, false},
      {"valid text, then a cut form", {0xC3, 0xA9, 0xF0, 0x9F}, false},
  };
  for (const Utf8Case& c : cases)
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.what;
}

TEST(IsValidUtf8, LooksOnlyAtTheBytesOfTheView) {
  // A cut form at the end of the view is refused even when the byte after it would complete it.
  const std::uint8_t buffer[] = {'o', 'k', 0xC3, 0xA9};
  // Three bytes end on the lead byte C3, which needs one more; two bytes hold just the ASCII text.
  EXPECT_FALSE(is_valid_utf8(std::span(buffer, 3)));
  EXPECT_TRUE(is_valid_utf8(std::span(buffer, 2)));
}

}  // namespace
}  // namespace chunkveil
