/*
 * Holds the escaping and the line layout to exact strings. A table of flags runs through
 * manifest_escaped, each case named for what it covers, and one full line is compared as a whole
 * together with the header.
 */
#include "tools/batch/manifest.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "tests/support/case_name.hpp"

namespace chunkveil {
namespace {

struct Escape {
  const char* name;
  std::string_view flag;
  std::string_view escaped;

  // Makes a failing case print its name instead of the struct's contents.
  friend void PrintTo(const Escape& c, std::ostream* out) { *out << c.name; }
};

const Escape kEscapes[] = {
    {"Plain", "flag{plain text}", "flag{plain text}"},
    {"Tab", "flag{a\tb}", "flag{a\\tb}"},
    {"LineFeed", "flag{a\nb}", "flag{a\\nb}"},
    {"CarriageReturn", "flag{a\rb}", "flag{a\\rb}"},
    // A backslash is doubled, so "\t" in a flag stays apart from an escaped TAB.
    {"Backslash", "flag{a\\tb}", "flag{a\\\\tb}"},
    {"TrailingBackslash", "flag{ab}\\", "flag{ab}\\\\"},
    {"EveryEscapeInARow", "\\\t\n\r", "\\\\\\t\\n\\r"},
    {"OtherControlsAndUtf8", std::string_view("\x01\x1b[31m\xC3\xA9\0", 9),
     std::string_view("\x01\x1b[31m\xC3\xA9\0", 9)},
};

class ManifestEscape : public ::testing::TestWithParam<Escape> {};

TEST_P(ManifestEscape, KeepsEachVariantOnOneLine) {
  EXPECT_EQ(manifest_escaped(GetParam().flag), GetParam().escaped);
}

INSTANTIATE_TEST_SUITE_P(Flags, ManifestEscape, ::testing::ValuesIn(kEscapes),
                         chunkveil_testing::CaseName{});

// The digest bytes run 0x01, 0x09, 0x11 up to 0xf9 (31 * 8 + 1), all different, so a swapped or
// dropped byte shows. The TAB inside the flag must come out as two characters while the three
// separators stay real TABs.
TEST(ManifestLine, HoldsFourFieldsAndEndsTheLine) {
  Sha256Digest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i)
    digest[i] = static_cast<std::uint8_t>(i * 8 + 1);
  EXPECT_EQ(manifest_line("team-red", "team-red.png", digest, "flag{x\ty}"),
            "team-red\tteam-red.png\t"
            "0109111921293139414951596169717981899199a1a9b1b9c1c9d1d9e1e9f1f9\tflag{x\\ty}\n");
  EXPECT_EQ(kManifestHeader, "label\tfile\tsha256\tflag\n");
}

}  // namespace
}  // namespace chunkveil
