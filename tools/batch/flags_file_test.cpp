/*
 * Feeds read_flags whole file texts, one table for accepted input and one for refused. Both run
 * through the same test body, which picks its checks by whether the row has an error text.
 * Accepted rows are compared entry by entry, and their flags must also lie within the row's own
 * text.
 */
#include "tools/batch/flags_file.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/case_name.hpp"

namespace chunkveil {

// Stands outside the unnamed namespace because FlagLine belongs to chunkveil, and
// argument-dependent lookup searches there without following into the unnamed one.
void PrintTo(const FlagLine& line, std::ostream* out) {
  *out << "line " << line.line << " \"" << line.label << "\" \"" << line.flag << "\"";
}

namespace {

// The expected form of a FlagLine. It owns its flag, so the table does not depend on views of some
// other string.
struct Parsed {
  std::size_t line;
  std::string label;
  std::string flag;
};

struct FlagsCase {
  const char* name;
  // Has to outlive the parsed result, whose flags point into it; the tables are static, so it
  // does.
  std::string text;
  std::vector<Parsed> flags;
  // Empty when the text is accepted.
  std::string error;

  friend void PrintTo(const FlagsCase& c, std::ostream* out) { *out << c.name; }
};

const FlagsCase kAccepted[] = {
    {"Labelled",
     "red\tflag{red team}\nblue\tflag{blue team}\n",
     {{1, "red", "flag{red team}"}, {2, "blue", "flag{blue team}"}},
     ""},
    {"BareFlagsTakeTheirLineNumbers",
     "flag{first one}\n# note\nflag{third line}\n",
     {{1, "1", "flag{first one}"}, {3, "3", "flag{third line}"}},
     ""},
    {"MixedAndNoFinalLineFeed",
     "a\tflag{aaaaaa}\nflag{bbbbbbb}",
     {{1, "a", "flag{aaaaaa}"}, {2, "2", "flag{bbbbbbb}"}},
     ""},
    {"CrLfLineEnds",
     "a\tflag{one}\r\nflag{two!}\r\nb\tflag{end}\r",
     {{1, "a", "flag{one}"}, {2, "2", "flag{two!}"}, {3, "b", "flag{end}"}},
     ""},
    {"CrInsideAFlagStays", "a\tflag{x\ry}\n", {{1, "a", "flag{x\ry}"}}, ""},
    {"TabsAfterTheFirstBelongToTheFlag", "a\tflag\t{x}\t\n", {{1, "a", "flag\t{x}\t"}}, ""},
    {"BlankLinesAndComments",
     "\n   \n\t \n#\tnot\tparsed\n\r\nteam\tflag{zzz}\n",
     {{6, "team", "flag{zzz}"}},
     ""},
    {"HashInsideAFlag", "a\t#flag{x}\n", {{1, "a", "#flag{x}"}}, ""},
    {"ByteOrderMarkDropped", "\xEF\xBB\xBFteam\tflag{bom}\n", {{1, "team", "flag{bom}"}}, ""},
    {"SevenBytesAndUtf8",
     "a\t1234567\nb\t\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\n",
     {{1, "a", "1234567"}, {2, "b", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}},
     ""},
    {"LeadingSpacesBelongToTheFlag", "  flag{x}\n", {{1, "1", "  flag{x}"}}, ""},
};

const FlagsCase kRefused[] = {
    {"BadLabel",
     "ok\tflag{one}\n# c\n\nteam 1\tflag{two}\n",
     {},
     "FLAGS line 4: label \"team 1\" holds a character other than letters, digits, '.', '_' "
     "and '-'"},
    {"EmptyLabel", "\tflag{x}\n", {}, "FLAGS line 1: the label before the TAB is empty"},
    {"DeviceLabel",
     "x\tflag{x}\ncon\tflag{y}\n",
     {},
     "FLAGS line 2: label \"con\" is a device name on Windows (CON, PRN, AUX, NUL, COM0 to "
     "COM9, LPT0 to LPT9, also before a dot)"},
    {"ShortFlag",
     "a\tflag{}\n",
     {},
     "FLAGS line 1: the flag is 6 bytes long; a flag needs at least 7"},
    {"EmptyFlag", "a\t\n", {}, "FLAGS line 1: the flag is 0 bytes long; a flag needs at least 7"},
    {"ShortBareFlag",
     "# c\n123456\n",
     {},
     "FLAGS line 2: the flag is 6 bytes long; a flag needs at least 7"},
    // The CR of a CR LF line end is not counted.
    {"ShortBeforeCrLf",
     "a\t123456\r\n",
     {},
     "FLAGS line 1: the flag is 6 bytes long; a flag needs at least 7"},
    {"InvalidUtf8", "a\tflag{ok}\nb\tflag{\xC3}\n", {}, "FLAGS line 2: not valid UTF-8"},
    {"InvalidUtf8InAComment", "# \xFF\na\tflag{ok}\n", {}, "FLAGS line 1: not valid UTF-8"},
    {"Surrogate", "a\tflag{\xED\xA0\x80}\n", {}, "FLAGS line 1: not valid UTF-8"},
    {"DuplicateLabel",
     "red\tflag{one}\nblue\tflag{two}\nred\tflag{three}\n",
     {},
     "FLAGS line 3: label \"red\" is already used on line 1"},
    {"DuplicateInOtherCase",
     "red\tflag{one}\nRed\tflag{two}\n",
     {},
     "FLAGS line 2: label \"Red\" is already used on line 1 as \"red\" (letter case does not "
     "tell files apart on Windows and macOS)"},
    {"LabelTakesALineNumber",
     "flag{one}\n1\tflag{two}\n",
     {},
     "FLAGS line 2: label \"1\" is already used on line 1"},
    {"LineNumberTakenByALabel",
     "2\tflag{one}\nflag{two}\n",
     {},
     "FLAGS line 2: the line's number, the label of a flag without one, is already used on "
     "line 1"},
    {"Empty", "", {}, "FLAGS holds no flag"},
    {"OnlyComments", "# a\n\n  \n", {}, "FLAGS holds no flag"},
};

class FlagsFile : public ::testing::TestWithParam<FlagsCase> {};

TEST_P(FlagsFile, ReadsLinesOrRefusesTheFirstBadOne) {
  const FlagsCase& c = GetParam();
  // The length comes from the string's size, so an embedded null would not cut the text short.
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size());
  const auto flags = read_flags(bytes);
  if (!c.error.empty()) {
    ASSERT_FALSE(flags.has_value());
    // Compares the whole error, so the kind must be InvalidData and the message must match to the
    // letter.
    EXPECT_EQ(flags.error(), IoError(ErrorKind::InvalidData, c.error));
    return;
  }
  ASSERT_TRUE(flags.has_value()) << flags.error().message;
  std::vector<FlagLine> expected;
  // Iterates by reference because the expected entries hold views of p.flag; views of a
  // per-iteration copy would dangle by the time of the comparison.
  for (const Parsed& p : c.flags)
    expected.push_back({p.line, p.label, p.flag});
  EXPECT_EQ(*flags, expected);
  // The flags are views of the text, not copies.
  for (const FlagLine& line : *flags) {
    // Equality above compares characters, which a view of a copy would also pass. The two bounds
    // check that each flag starts and ends inside the input.
    EXPECT_GE(line.flag.data(), c.text.data());
    EXPECT_LE(line.flag.data() + line.flag.size(), c.text.data() + c.text.size());
  }
}

// Separate prefixes keep the accepted and refused cases apart in the test names.
INSTANTIATE_TEST_SUITE_P(Accepted, FlagsFile, ::testing::ValuesIn(kAccepted),
                         chunkveil_testing::CaseName{});
INSTANTIATE_TEST_SUITE_P(Refused, FlagsFile, ::testing::ValuesIn(kRefused),
                         chunkveil_testing::CaseName{});

}  // namespace
}  // namespace chunkveil
