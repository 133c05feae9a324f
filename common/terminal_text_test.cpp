/*
 * Checks terminal_text in two ways. A table pairs each input with the exact text and flag expected
 * back, and every result, escaped or not, must pass is_valid_utf8. A sweep then runs through the
 * code points outside the surrogate range and compares only the flag with a second statement of
 * the listed ranges, so a character wrongly added to or left out of the escaping shows up even
 * when no table row names it.
 */
#include "common/terminal_text.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "common/utf8.hpp"
#include "platform/utf16.hpp"
#include "tests/support/case_name.hpp"

namespace chunkveil {
namespace {

struct EscapeCase {
  std::string_view name;
  // Owns its bytes together with their length, so an input with a NUL inside is passed whole;
  // shown can stay a view because a NUL appears there as \x00.
  std::string text;
  std::string_view shown;
  bool escaped;
};

// Failure reports name the case, not its bytes.
void PrintTo(const EscapeCase& c, std::ostream* out) {
  *out << c.name;
}

// std::string so that NUL bytes count.
using namespace std::string_literals;

// Some inputs are split into adjacent literals because a hex escape takes in every hex digit that
// follows it: \x9B31 would be one escape, not the byte 9B and the text 31. The row of neighbours
// holds U+200A, U+2010, U+202F, U+2065 and U+E0080, each one step outside a listed range, to catch
// a bound that is off by one.
const EscapeCase kCases[] = {
    {"PlainAscii", "flag{plain}", "flag{plain}", false},
    {"TabStays", "a\tb", "a\tb", false},
    {"BackslashAloneStays", "C:\\x1b\\path", "C:\\x1b\\path", false},
    {"NonControlUnicodeStays", "flag{caf\xC3\xA9_\xE2\xAA\xAA} \xC2\xA0\xC2\xAA \xF0\x9F\x8E\x89",
     "flag{caf\xC3\xA9_\xE2\xAA\xAA} \xC2\xA0\xC2\xAA \xF0\x9F\x8E\x89", false},
    {"Escape", "a\x1b[2Jb", "a\\x1b[2Jb", true},
    {"Bell", "ding\adong", "ding\\x07dong", true},
    {"Nul", "a\0b"s, "a\\x00b", true},
    {"CarriageReturn", "ok\rfake", "ok\\x0dfake", true},
    {"LineFeed", "flag\nchunkveil-reveal: fake", "flag\\x0achunkveil-reveal: fake", true},
    {"UnitSeparator", "\x1f", "\\x1f", true},
    {"Delete", "x\x7fy", "x\\x7fy", true},
    {"FirstC1", "\xC2\x80", "\\u{0080}", true},
    {"NextLine", "a\xC2\x85z", "a\\u{0085}z", true},
    {"ControlSequenceIntroducer",
     "\xC2\x9B"
     "31m",
     "\\u{009b}31m", true},
    {"LastC1", "\xC2\x9F", "\\u{009f}", true},
    {"ArabicLetterMark", "\xD8\x9C", "\\u{061c}", true},
    {"ZeroWidthSpace", "ad\xE2\x80\x8Bmin", "ad\\u{200b}min", true},
    {"ZeroWidthJoiner", "\xE2\x80\x8D", "\\u{200d}", true},
    {"RightToLeftMark", "\xE2\x80\x8F", "\\u{200f}", true},
    {"LineSeparator", "a\xE2\x80\xA8z", "a\\u{2028}z", true},
    {"RightToLeftOverride", "txt.\xE2\x80\xAEgnp.exe", "txt.\\u{202e}gnp.exe", true},
    {"WordJoiner", "\xE2\x81\xA0", "\\u{2060}", true},
    {"FirstIsolate", "\xE2\x81\xA6", "\\u{2066}", true},
    {"PopDirectionalIsolate", "\xE2\x81\xA9", "\\u{2069}", true},
    {"ByteOrderMark",
     "\xEF\xBB\xBF"
     "flag",
     "\\u{feff}flag", true},
    {"TagCharacters", "flag\xF3\xA0\x80\x81\xF3\xA0\x81\xBF", "flag\\u{e0001}\\u{e007f}", true},
    {"CharactersBesideTheRangesStay",
     "\xE2\x80\x8A\xE2\x80\x90\xE2\x80\xAF\xE2\x81\xA5\xF3\xA0\x82\x80",
     "\xE2\x80\x8A\xE2\x80\x90\xE2\x80\xAF\xE2\x81\xA5\xF3\xA0\x82\x80", false},
    {"InvalidUtf8Bytes", "caf\xE9 \xFF", "caf\\xe9 \\xff", true},
    {"TruncatedSequence", "ab\xE2\x82", "ab\\xe2\\x82", true},
    {"Surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80", true},
    {"BackslashDoubledBesideAControl", "\\x1b is \x1b", "\\\\x1b is \\x1b", true},
    {"TabAndUnicodeStayBesideAControl", "\xE2\xAA\xAA\t\x1b\xF0\x9F\x8E\x89",
     "\xE2\xAA\xAA\t\\x1b\xF0\x9F\x8E\x89", true},
    {"Empty", "", "", false},
};

class TerminalTextTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(TerminalTextTest, ShowsWhatATerminalWouldObeyEscaped) {
  const TerminalText shown = terminal_text(GetParam().text);
  EXPECT_EQ(shown.text, GetParam().shown);
  EXPECT_EQ(shown.escaped, GetParam().escaped);
  const std::string_view out = shown.text;
  EXPECT_TRUE(
      is_valid_utf8(std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size())));
}

INSTANTIATE_TEST_SUITE_P(Texts, TerminalTextTest, ::testing::ValuesIn(kCases),
                         chunkveil_testing::CaseName());

// The UTF-8 form of the code point `c` (not a surrogate).
std::string utf8_of(char32_t c) {
  std::u16string units;
  if (c < 0x10000) {
    units += static_cast<char16_t>(c);
  } else {
    // Above U+FFFF the character needs a surrogate pair: U+1F389 less 0x10000 is 0xF389, whose
    // upper ten bits 0x3C give D83C and whose lower ten bits 0x389 give DF89.
    units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
    units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  }
  return utf16_to_utf8(std::u16string_view(units)).value_or("");
}

// Every code point that is not a surrogate: exactly the characters named in terminal_text.hpp
// are escaped.
TEST(TerminalTextRange, EscapesExactlyTheListedCharacters) {
  const auto listed = [](char32_t c) {
    // Neighbouring groups are merged where they touch: 0x7F to 0x9F is delete plus the C1
    // controls. The backslash is absent because one on its own leaves the text unescaped.
    return (c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F) || c == 0x061C ||
           (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || c == 0x2060 ||
           (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF || (c >= 0xE0000 && c <= 0xE007F);
  };
  int wrong = 0;
  // Stops after ten mismatches, so that one wrong range does not flood the report.
  for (char32_t c = 0; c <= 0x10FFFF && wrong < 10; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF)
      continue;
    if (terminal_text(utf8_of(c)).escaped != listed(c)) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c);
      ++wrong;
    }
  }
}

}  // namespace
}  // namespace chunkveil
