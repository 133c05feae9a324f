#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

#include "tests/support/case_name.hpp"
#include "tests/support/files.hpp"
#include "tests/support/png_fixtures.hpp"
#include "tests/support/system/output_kinds.hpp"
#include "tests/support/system/process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tools/reveal/terminal_text.hpp"

// End-to-end: what chunkveil-reveal writes for a flag with control characters into a pipe (the
// file's bytes) and on a pseudo-terminal (the flag shown escaped, and a warning).
namespace chunkveil {
namespace {

using chunkveil_testing::OutputKind;
using chunkveil_testing::ProcessResult;

const std::filesystem::path kCommand = CHUNKVEIL_EXE;
const std::filesystem::path kReveal = CHUNKVEIL_REVEAL_EXE;

struct FlagCase {
  std::string_view name;
  std::string flag;
  // What the terminal shows; empty when it shows the flag as it is, without a warning.
  std::string shown;
};

// Failure reports name the case, not its bytes.
void PrintTo(const FlagCase& c, std::ostream* out) {
  *out << c.name;
}

const FlagCase kFlags[] = {
    {"EscapeAndBell", "flag{\x1b[31mred\a}", "flag{\\x1b[31mred\\x07}"},
    {"TitleSequenceAfterUnicode", "flag{caf\xC3\xA9_\xE2\xAA\xAA}\x1b]0;owned\a",
     "flag{caf\xC3\xA9_\xE2\xAA\xAA}\\x1b]0;owned\\x07"},
    {"C1ControlAndBackslash",
     "flag{\\n\xC2\x9B"
     "2J}",
     "flag{\\\\n\\u009b2J}"},
    {"UnicodeWithoutControls", "flag{caf\xC3\xA9_\xE2\xAA\xAA}", ""},
    {"BackslashWithoutControls", "flag{C:\\x1b}", ""},
};

class RevealOutput : public ::testing::TestWithParam<FlagCase> {
 protected:
  void SetUp() override {
    chunkveil_testing::write_file(dir_.path() / "in.png", chunkveil_testing::small_png());
    const ProcessResult hidden =
        chunkveil_testing::run_process(kCommand, {"in.png", GetParam().flag}, dir_.path());
    ASSERT_EQ(hidden.exit_code, 0) << hidden.err;
  }

  ProcessResult reveal(OutputKind kind) {
    return chunkveil_testing::run_process_with_output(kReveal, {"encoded in.png"}, dir_.path(),
                                                      kind);
  }

  chunkveil_testing::TempDir dir_;
};

TEST_P(RevealOutput, PipeGetsTheExactBytes) {
  const ProcessResult piped = reveal(OutputKind::Pipe);
  EXPECT_EQ(piped.exit_code, 0);
  EXPECT_EQ(piped.out, GetParam().flag + "\n");
  EXPECT_EQ(piped.err, "");
}

TEST_P(RevealOutput, TerminalShowsControlsEscapedWithAWarning) {
  const ProcessResult shown = reveal(OutputKind::Terminal);
  EXPECT_EQ(shown.exit_code, 0);
  if (GetParam().shown.empty()) {
    EXPECT_EQ(shown.out, GetParam().flag + "\n");
    EXPECT_EQ(shown.err, "");
  } else {
    EXPECT_EQ(shown.out, GetParam().shown + "\n");
    EXPECT_EQ(shown.err, kEscapedFlagWarning);
    EXPECT_EQ(shown.out.find('\x1b'), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Flags, RevealOutput, ::testing::ValuesIn(kFlags),
                         chunkveil_testing::CaseName());

// The warning's own words, as the README gives them.
TEST(EscapedFlagWarning, NamesTheFormsAndThePipe) {
  EXPECT_EQ(kEscapedFlagWarning,
            "chunkveil-reveal: the flag holds control characters, shown as \\xNN (U+0000 to "
            "U+001F, U+007F) and \\uNNNN (U+0080 to U+009F), with a backslash shown as \\\\; pipe "
            "or redirect the output for its exact bytes\n");
}

}  // namespace
}  // namespace chunkveil
