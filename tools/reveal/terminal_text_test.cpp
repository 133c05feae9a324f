/*
 * Tests terminal_text in two ways: a table pairs whole strings with the exact text and escaped
 * flag they must give, and a sweep over U+0000 to U+00FF checks the flag alone. The table fixes
 * how escapes are spelled, the sweep which characters call for them.
 */
#include "tools/reveal/terminal_text.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "tests/support/case_name.hpp"

namespace chunkveil {
namespace {

struct EscapeCase {
  std::string_view name;
  std::string flag;
  // Holds no NUL even when `flag` does, since a NUL is shown as "\x00"; a view made from a plain
  // literal therefore keeps its full length.
  std::string_view shown;
  bool escaped;
};

// Failure reports name the case, not its bytes.
void PrintTo(const EscapeCase& c, std::ostream* out) {
  *out << c.name;
}

// std::string so that NUL bytes count.
using namespace std::string_literals;

// A literal is split where a hexadecimal digit follows a \x escape, as in "\xC2\x9B" "31m":
// unsplit, the escape would take in the 3 and the 1.
const EscapeCase kCases[] = {
    {"PlainAscii", "flag{plain}", "flag{plain}", false},
    {"LineFeedAndTabStay", "a\tb\nc", "a\tb\nc", false},
    {"BackslashAloneStays", "C:\\x1b\\path", "C:\\x1b\\path", false},
    {"NonControlUnicodeStays", "flag{caf\xC3\xA9_\xE2\xAA\xAA} \xC2\xA0\xC2\xAA",
     "flag{caf\xC3\xA9_\xE2\xAA\xAA} \xC2\xA0\xC2\xAA", false},
    {"Escape", "a\x1b[2Jb", "a\\x1b[2Jb", true},
    {"Bell", "ding\adong", "ding\\x07dong", true},
    {"Nul", "a\0b"s, "a\\x00b", true},
    {"CarriageReturn", "ok\rfake", "ok\\x0dfake", true},
    {"UnitSeparator", "\x1f", "\\x1f", true},
    {"Delete", "x\x7fy", "x\\x7fy", true},
    {"FirstC1", "\xC2\x80", "\\u0080", true},
    {"NextLine", "a\xC2\x85z", "a\\u0085z", true},
    {"ControlSequenceIntroducer",
     "\xC2\x9B"
     "31m",
     "\\u009b31m", true},
    {"LastC1", "\xC2\x9F", "\\u009f", true},
    {"BackslashDoubledBesideAControl", "\\x1b is \x1b", "\\\\x1b is \\x1b", true},
    {"LineFeedTabAndUnicodeStayBesideAControl", "\xE2\xAA\xAA\t\x1b\n\xF0\x9F\x8E\x89",
     "\xE2\xAA\xAA\t\\x1b\n\xF0\x9F\x8E\x89", true},
    {"Empty", "", "", false},
};

class TerminalTextTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(TerminalTextTest, ShowsControlsEscaped) {
  const TerminalText shown = terminal_text(GetParam().flag);
  EXPECT_EQ(shown.text, GetParam().shown);
  EXPECT_EQ(shown.escaped, GetParam().escaped);
}

INSTANTIATE_TEST_SUITE_P(Flags, TerminalTextTest, ::testing::ValuesIn(kCases),
                         chunkveil_testing::CaseName());

// Every code point from U+0000 to U+00FF: exactly the controls named above are escaped.
TEST(TerminalTextRange, EscapesExactlyTheControlCharacters) {
  for (unsigned code = 0; code < 0x100; ++code) {
    std::string flag;
    if (code < 0x80) {
      flag += static_cast<char>(code);
    } else {
      // Two-byte UTF-8, with lead byte C2 or C3 in this range: U+0085 gives C2 85, U+00E9 gives C3
      // A9.
      flag += static_cast<char>(0xC0 | (code >> 6));
      flag += static_cast<char>(0x80 | (code & 0x3F));
    }
    // A lone backslash (0x5C) counts as no control, as it is doubled only beside one.
    const bool control =
        (code < 0x20 && code != '\n' && code != '\t') || (code >= 0x7F && code <= 0x9F);
    SCOPED_TRACE(code);
    EXPECT_EQ(terminal_text(flag).escaped, control);
  }
}

}  // namespace
}  // namespace chunkveil
