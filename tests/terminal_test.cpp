#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

#include "tests/support/case_name.hpp"
#include "tests/support/files.hpp"
#include "tests/support/made_image.hpp"
#include "tests/support/png_fixtures.hpp"
#include "tests/support/system/output_kinds.hpp"
#include "tests/support/system/process.hpp"
#include "tests/support/system/programs.hpp"
#include "tests/support/temp_dir.hpp"
#include "common/terminal_text.hpp"

// End-to-end: what chunkveil-reveal writes for a flag with control characters into a pipe (the
// file's bytes) and on a pseudo-terminal (the flag shown escaped, and a warning).
namespace chunkveil {
namespace {

using chunkveil_testing::OutputKind;
using chunkveil_testing::ProcessResult;

using chunkveil_testing::kCommand;
using chunkveil_testing::kReveal;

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

// A restore that takes some seconds shows the chunks placed on a terminal, on one line rewritten
// in place and ended once done; into a pipe it shows nothing.
TEST(RestoreProgress, ShownOnATerminalOnly) {
  chunkveil_testing::TempDir dir;
  // About 830 chunks of 700 bytes: a search of some seconds.
  const chunkveil_testing::Image image =
      chunkveil_testing::make_image({"progress", 640, 480, 8, 2, 0, 700, 0});
  const std::size_t total = image.chunks.size() - 2;  // but IHDR and tEXt
  chunkveil_testing::write_file(dir.path() / "in.png", chunkveil_testing::stream_of(image.chunks));
  ASSERT_EQ(
      chunkveil_testing::run_process(kCommand, {"in.png", "flag{progress}"}, dir.path()).exit_code,
      0);
  for (const OutputKind kind : {OutputKind::Terminal, OutputKind::Pipe}) {
    SCOPED_TRACE(kind == OutputKind::Terminal ? "terminal" : "pipe");
    std::filesystem::remove(dir.path() / "out.png");
    const ProcessResult restored = chunkveil_testing::run_process_with_output(
        kReveal, {"--restore", "encoded in.png", "out.png"}, dir.path(), kind,
        chunkveil_testing::Stream::Error);
    EXPECT_EQ(restored.exit_code, 0) << restored.err;
    EXPECT_EQ(restored.out, "");
    EXPECT_EQ(chunkveil_testing::inflated_image_data(
                  chunkveil_testing::read_file_bytes(dir.path() / "out.png")),
              image.raw);
    if (kind == OutputKind::Pipe) {
      EXPECT_EQ(restored.err, "");
      continue;
    }
    EXPECT_TRUE(restored.err.starts_with("\rRestoring: ")) << restored.err;
    EXPECT_TRUE(
        restored.err.ends_with(" of " + std::to_string(total) + " image data chunks placed\n"))
        << restored.err;
    EXPECT_EQ(std::count(restored.err.begin(), restored.err.end(), '\n'), 1) << restored.err;
  }
}

}  // namespace
}  // namespace chunkveil
