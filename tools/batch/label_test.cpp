/*
 * Compares label_problem's complete message for each row of a table, and checks folded_label on
 * its own. Accepted and refused labels share the table, with an empty problem standing for
 * acceptance.
 */
#include "tools/batch/label.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "tests/support/case_name.hpp"

namespace chunkveil {
namespace {

struct LabelCase {
  const char* name;
  std::string label;
  // Empty when the label is accepted.
  std::string problem;

  friend void PrintTo(const LabelCase& c, std::ostream* out) { *out << c.name; }
};

// Defined ahead of kLabels because its rows use both endings while being built, and
// namespace-scope objects in one source file are initialized in order of definition.
const std::string kCharacters = " holds a character other than letters, digits, '.', '_' and '-'";
const std::string kDevice =
    " is a device name on Windows (CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9, also before a "
    "dot)";

// Rows sit on both sides of each limit: 64 characters pass and 65 do not, "com0" is a device while
// "com10" is not. "a..b." shows that just a leading dot is refused.
const LabelCase kLabels[] = {
    {"Plain", "team-red", ""},
    {"EveryAllowedCharacter", "Az09._-", ""},
    {"InnerDots", "a..b.", ""},
    {"LongestAllowed", std::string(64, 'x'), ""},
    {"DeviceNameInsideLonger", "console", ""},
    {"ComWithoutDigit", "coma", ""},
    {"ComTwoDigits", "com10", ""},
    {"Empty", "", "the label before the TAB is empty"},
    {"Space", "team 1", "label \"team 1\"" + kCharacters},
    {"Slash", "a/b", "label \"a/b\"" + kCharacters},
    {"Backslash", "a\\b", "label \"a\\b\"" + kCharacters},
    {"Colon", "c:x", "label \"c:x\"" + kCharacters},
    {"NonAscii", "\xC3\xA9quipe", "label \"\xC3\xA9quipe\"" + kCharacters},
    // Shown escaped: the message goes to a terminal.
    {"Escape", "a\x1b[2Jb", "label \"a\\x1b[2Jb\"" + kCharacters},
    {"TooLong", std::string(65, 'x'),
     "label \"" + std::string(65, 'x') + "\" is longer than 64 characters"},
    {"Dot", ".", "label \".\" starts with a dot"},
    {"DotDot", "..", "label \"..\" starts with a dot"},
    {"Hidden", ".team", "label \".team\" starts with a dot"},
    {"Con", "CON", "label \"CON\"" + kDevice},
    {"NulLowerCase", "nul", "label \"nul\"" + kDevice},
    {"AuxWithExtension", "Aux.tar", "label \"Aux.tar\"" + kDevice},
    {"Prn", "prn", "label \"prn\"" + kDevice},
    {"Com0", "com0", "label \"com0\"" + kDevice},
    {"Lpt9", "LPT9.x", "label \"LPT9.x\"" + kDevice},
};

class Label : public ::testing::TestWithParam<LabelCase> {};

TEST_P(Label, ProblemIsExact) {
  const auto problem = label_problem(GetParam().label);
  // An accepted label gives nullopt, which value_or turns into the empty text that such rows hold.
  EXPECT_EQ(problem.value_or(""), GetParam().problem);
}

INSTANTIATE_TEST_SUITE_P(Labels, Label, ::testing::ValuesIn(kLabels),
                         chunkveil_testing::CaseName{});

TEST(FoldedLabel, LowersAsciiLettersOnly) {
  // Digits and punctuation must come through unchanged, since they are part of the key that tells
  // labels apart.
  EXPECT_EQ(folded_label("Team-RED_9.z"), "team-red_9.z");
}

}  // namespace
}  // namespace chunkveil
