/*
 * Runs the built programs and compares, byte for byte, what they write to a terminal with what
 * they write to a pipe. Two tables drive most of it: one holds flags, which are hidden in an image
 * first and then revealed, the other holds runs in which a hostile file name ends up in a message
 * or a result line. Each row runs once per kind of output in a folder of its own, and only the
 * expected text changes between the two. A restore's progress line and the wording of the escape
 * warning have tests of their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/terminal_text.hpp"
#include "tests/support/case_name.hpp"
#include "tests/support/fatal_stop_matcher.hpp"
#include "tests/support/files.hpp"
#include "tests/support/made_image.hpp"
#include "tests/support/png_fixtures.hpp"
#include "tests/support/system/os_errors.hpp"
#include "tests/support/system/output_kinds.hpp"
#include "tests/support/system/process.hpp"
#include "tests/support/system/programs.hpp"
#include "tests/support/temp_dir.hpp"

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
     "flag{\\\\n\\u{009b}2J}"},
    {"LineFeedThatWouldFakeALine", "flag{one}\nchunkveil-reveal: all is well",
     "flag{one}\\x0achunkveil-reveal: all is well"},
    {"RightToLeftOverride", "flag{\xE2\x80\xAE}galf_eurt{", "flag{\\u{202e}}galf_eurt{"},
    {"IsolatesAndMarks", "flag{\xE2\x81\xA6x\xE2\x81\xA9\xE2\x80\x8F\xD8\x9C}",
     "flag{\\u{2066}x\\u{2069}\\u{200f}\\u{061c}}"},
    {"ZeroWidthCharacters",
     "fl\xE2\x80\x8B"
     "ag{\xE2\x80\x8C\xE2\x80\x8D\xE2\x81\xA0\xEF\xBB\xBF}",
     "fl\\u{200b}ag{\\u{200c}\\u{200d}\\u{2060}\\u{feff}}"},
    {"TagCharacters", "flag{x}\xF3\xA0\x81\x94\xF3\xA0\x81\xA1\xF3\xA0\x81\xbf",
     "flag{x}\\u{e0054}\\u{e0061}\\u{e007f}"},
    {"LineAndParagraphSeparators",
     "flag{a\xE2\x80\xA8"
     "b\xE2\x80\xA9}",
     "flag{a\\u{2028}b\\u{2029}}"},
    {"UnicodeWithoutControls", "flag{caf\xC3\xA9_\xE2\xAA\xAA}", ""},
    {"BackslashWithoutControls", "flag{C:\\x1b}", ""},
};

// Hides the row's flag with the real command before each test, so the tests cover the way through
// both programs and not just the escaping function.
class RevealOutput : public ::testing::TestWithParam<FlagCase> {
 protected:
  void SetUp() override {
    chunkveil_testing::write_file(dir_.path() / "in.png", chunkveil_testing::small_png());
    const ProcessResult hidden =
        chunkveil_testing::run_process(kCommand, {"in.png", GetParam().flag}, dir_.path());
    // A fatal failure in SetUp makes GoogleTest skip the test body, so reveal() does not run
    // without its input file.
    ASSERT_EQ(hidden.exit_code, 0) << hidden.err;
  }

  // Reads "encoded in.png", the file that the command in SetUp wrote next to in.png. `kind`
  // decides whether the reveal sees a terminal or a pipe.
  ProcessResult reveal(OutputKind kind) {
    return chunkveil_testing::run_process_with_output(kReveal, {"encoded in.png"}, dir_.path(),
                                                      kind);
  }

  chunkveil_testing::TempDir dir_;
};

TEST_P(RevealOutput, PipeGetsTheExactBytes) {
  const ProcessResult piped = reveal(OutputKind::Pipe);
  EXPECT_EQ(piped.exit_code, 0);
  // The line feed comes from the reveal, not from the flag. Control characters in the flag must
  // arrive raw here, and without a warning.
  EXPECT_EQ(piped.out, GetParam().flag + "\n");
  EXPECT_EQ(piped.err, "");
}

TEST_P(RevealOutput, TerminalShowsControlsEscapedWithAWarning) {
  const ProcessResult shown = reveal(OutputKind::Terminal);
  EXPECT_EQ(shown.exit_code, 0);
  // An empty `shown` stands for a flag without anything to escape: the terminal then gets the same
  // text as the pipe, and standard error stays empty.
  if (GetParam().shown.empty()) {
    EXPECT_EQ(shown.out, GetParam().flag + "\n");
    EXPECT_EQ(shown.err, "");
  } else {
    EXPECT_EQ(shown.out, GetParam().shown + "\n");
    EXPECT_EQ(shown.err, kEscapedFlagWarning);
    // Checked apart from the table, so that a raw ESC byte put into `shown` by mistake still fails
    // the test.
    EXPECT_EQ(shown.out.find('\x1b'), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Flags, RevealOutput, ::testing::ValuesIn(kFlags),
                         chunkveil_testing::CaseName());

// The warning's own words, as docs/terminal-and-messages.md gives them.
TEST(EscapedFlagWarning, NamesTheFormsAndThePipe) {
  // The flag tests compare with the constant itself and would pass after any rewording. Spelling
  // the text out here makes a changed wording fail.
  EXPECT_EQ(kEscapedFlagWarning,
            "chunkveil-reveal: the flag holds characters a terminal would obey or hide, shown "
            "escaped: control characters (line feed included) and bytes that are not UTF-8 as "
            "\\xNN, Unicode controls, bidirectional, zero-width, tag and line separator "
            "characters as \\u{NNNN}, a backslash as \\\\; pipe or redirect the output for its "
            "exact bytes\n");
}

// A restore shows the chunks placed on a terminal, on one line rewritten in place and ended once
// done; into a pipe it shows nothing. The progress shows after a second; the test switch makes
// that at once, so that the test holds however fast the machine.
TEST(RestoreProgress, ShownOnATerminalOnly) {
  chunkveil_testing::TempDir dir;
  ::setenv("CHUNKVEIL_PROGRESS_AFTER_MS", "0", 1);
  // The destructor clears the variable on every way out, including the early return of a failed
  // ASSERT_EQ, so later tests in this process do not inherit it.
  struct Unset {
    ~Unset() { ::unsetenv("CHUNKVEIL_PROGRESS_AFTER_MS"); }
  } unset;
  // 80 chunks of 200 bytes.
  const chunkveil_testing::Image image =
      chunkveil_testing::make_image({"progress", 160, 120, 8, 2, 0, 200, 0});
  // The count the last progress message must end with, taken from the generated image so that it
  // follows a change of the image's size or chunk length.
  const std::size_t total = image.chunks.size() - 2;  // but IHDR and tEXt
  chunkveil_testing::write_file(dir.path() / "in.png",
                                chunkveil_testing::png_stream_of_serialized(image.chunks));
  ASSERT_EQ(
      chunkveil_testing::run_process(kCommand, {"in.png", "flag{progress}"}, dir.path()).exit_code,
      0);
  for (const OutputKind kind : {OutputKind::Terminal, OutputKind::Pipe}) {
    SCOPED_TRACE(kind == OutputKind::Terminal ? "terminal" : "pipe");
    // Both rounds write the same out.png, and a restore without --force refuses an existing file.
    // In the first round there is nothing to remove, which is no error.
    std::filesystem::remove(dir.path() / "out.png");
    const ProcessResult restored = chunkveil_testing::run_process_with_output(
        kReveal, {"--restore", "encoded in.png", "out.png"}, dir.path(), kind,
        chunkveil_testing::Stream::Error);
    EXPECT_EQ(restored.exit_code, 0) << restored.err;
    EXPECT_EQ(restored.out, "");
    // The comparison is made on inflated data, so it asks for the same image content and not for
    // an identical file.
    EXPECT_EQ(chunkveil_testing::inflated_image_data(
                  chunkveil_testing::read_file_bytes(dir.path() / "out.png")),
              image.raw);
    if (kind == OutputKind::Pipe) {
      EXPECT_EQ(restored.err, "");
      continue;
    }
    // The carriage return sends the cursor back to the start of the line, which is how each update
    // overwrites the one before.
    EXPECT_TRUE(restored.err.starts_with("\rRestoring: ")) << restored.err;
    EXPECT_TRUE(
        restored.err.ends_with(" of " + std::to_string(total) + " image data chunks placed\n"))
        << restored.err;
    // The text was just seen to end in a line feed, so a count of one means that no update before
    // the end started a new line.
    EXPECT_EQ(std::count(restored.err.begin(), restored.err.end(), '\n'), 1) << restored.err;
  }
}

// ---- Names and arguments from outside, in every message -----------------------------------------

// A file name that would recolour the terminal, turn the text after it around (U+202E) and start
// a line of its own; on a terminal it is shown escaped, into a pipe as it is.
const std::string kHostile = "a\x1b[31m\xE2\x80\xAEgnp\n.png";
const std::string kHostileShown = "a\\x1b[31m\\u{202e}gnp\\x0a.png";

// One run with a hostile name. The texts are functions of the name so that one row serves both
// kinds of output: `prepare` and `args` get the raw name, `expected` and `note` get it as that
// output should show it.
struct NameCase {
  std::string_view name;
  // Prepares the folder for the run; `hostile` is the name to use.
  std::function<void(const std::filesystem::path& dir, const std::string& hostile)> prepare;
  bool command;  // chunkveil; otherwise chunkveil-reveal
  std::function<std::vector<std::string>(const std::string& hostile)> args;
  // The stream the name shows on.
  chunkveil_testing::Stream stream;
  int exit_code;
  // The text expected on that stream (for chunkveil: the stop's message, then its note), from the
  // name as it is shown.
  std::function<std::string(const std::string& shown)> expected;
  // Left empty in rows without a note. expect_shown tests for that before the call, because
  // calling an empty std::function throws.
  std::function<std::string(const std::string& shown)> note = {};
};

void PrintTo(const NameCase& c, std::ostream* out) {
  *out << c.name;
}

// An encoded image at `name` in `dir`.
void encoded_image(const std::filesystem::path& dir, const std::string& name) {
  // The command derives its output name from the input name, so the image is made under a plain
  // name and then renamed. That way the hostile name first meets a program in the run under test.
  // plain.png stays behind in the folder.
  chunkveil_testing::write_file(dir / "plain.png", chunkveil_testing::small_png());
  // A failed ASSERT_EQ returns from this helper only; the calling `prepare` goes on.
  ASSERT_EQ(
      chunkveil_testing::run_process(kCommand, {"plain.png", "flag{fourteen}"}, dir).exit_code, 0);
  std::filesystem::rename(dir / "encoded plain.png", dir / name);
}

// Leaves the folder empty, so a name given as input is a missing file.
const auto kNothing = [](const std::filesystem::path&, const std::string&) {};
// The file exists and can be read but lacks the PNG signature, which moves the failure from
// opening the file to parsing it.
const auto kNotPng = [](const std::filesystem::path& dir, const std::string& hostile) {
  chunkveil_testing::write_file(dir / hostile, chunkveil_testing::bytes_of_text("GIF89a, no PNG"));
};
const std::string kNotFound =
    chunkveil_testing::os_error_text(chunkveil_testing::FileFailure::FileNotFound);

const NameCase kNameCases[] = {
    {"CommandMissingInput", kNothing, true,
     [](const std::string& h) {
       return std::vector<std::string>{h, "flag{fourteen}"};
     },
     chunkveil_testing::Stream::Error, 101,
     [](const std::string& shown) {
       return "NotFound: Could not read \"" + shown + "\": " + kNotFound;
     }},
    {"CommandInputNotAPng", kNotPng, true,
     [](const std::string& h) {
       return std::vector<std::string>{h, "flag{fourteen}"};
     },
     chunkveil_testing::Stream::Error, 101,
     [](const std::string&) {
       // This message does not contain the name; the row expects it in the note that follows.
       return std::string("InvalidData: Buffer does not start with a valid PNG signature");
     },
     [](const std::string& shown) { return "the input file is \"" + shown + "\""; }},
    {"CommandOutputInTheWay",
     [](const std::filesystem::path& dir, const std::string& hostile) {
       chunkveil_testing::write_file(dir / hostile, chunkveil_testing::small_png());
       // The command writes to "encoded " plus the input name. A folder of that name makes the
       // write fail after the input was read successfully.
       std::filesystem::create_directory(dir / ("encoded " + hostile));
     },
     true,
     [](const std::string& h) {
       return std::vector<std::string>{h, "flag{fourteen}"};
     },
     chunkveil_testing::Stream::Error, 101,
     [](const std::string& shown) {
       return "IsADirectory: Could not write \"encoded " + shown + "\": " +
              chunkveil_testing::os_error_text(chunkveil_testing::FileFailure::IsADirectory);
     }},
    {"RevealMissingInput", kNothing, false,
     [](const std::string& h) { return std::vector<std::string>{h}; },
     chunkveil_testing::Stream::Error, 1,
     [](const std::string& shown) {
       // Rows for chunkveil-reveal spell out the whole stream, program prefix and final line feed
       // included, because they are compared for equality. The rows for chunkveil give only the
       // parts handed to the fatal stop matcher.
       return "chunkveil-reveal: NotFound: Could not read \"" + shown + "\": " + kNotFound + "\n";
     }},
    {"RevealInputNotAPng", kNotPng, false,
     [](const std::string& h) {
       return std::vector<std::string>{"--list", h};
     },
     chunkveil_testing::Stream::Error, 1,
     [](const std::string& shown) {
       return "chunkveil-reveal: \"" + shown +
              "\": InvalidData: Buffer does not start with a valid PNG signature\n";
     }},
    {"RevealUnknownOption", kNothing, false,
     [](const std::string& h) {
       // Here the name is part of an option. in.png does not exist in this row, so the expected
       // text also shows that options are judged before a file is opened.
       return std::vector<std::string>{"--" + h, "in.png"};
     },
     chunkveil_testing::Stream::Error, 2,
     [](const std::string& shown) {
       return "chunkveil-reveal: Unknown option --" + shown + "\nTry 'chunkveil-reveal --help'.\n";
     }},
    {"RevealRestoreOntoItself",
     [](const std::filesystem::path& dir, const std::string& hostile) {
       encoded_image(dir, hostile);
     },
     false,
     [](const std::string& h) {
       // OUT exists here too, yet the expected message is not AlreadyExists: the check for the
       // same file has to come first.
       return std::vector<std::string>{"--restore", h, h};
     },
     chunkveil_testing::Stream::Error, 1,
     [](const std::string& shown) {
       return "chunkveil-reveal: \"" + shown +
              "\" is FILE itself: write the restored image to another file\n";
     }},
    {"RevealRestoreOntoAnExistingFile",
     [](const std::filesystem::path& dir, const std::string& hostile) {
       encoded_image(dir, "in.png");
       // The content does not matter; a file that is already there is enough for a restore without
       // --force to be refused.
       chunkveil_testing::write_file(dir / hostile, {1, 2, 3});
     },
     false,
     [](const std::string& h) {
       return std::vector<std::string>{"--restore", "in.png", h};
     },
     chunkveil_testing::Stream::Error, 1,
     [](const std::string& shown) {
       return "chunkveil-reveal: AlreadyExists: Could not write \"" + shown +
              "\": File exists (os error 17); give --force to replace it\n";
     }},
    {"RevealSeveralFiles",
     [](const std::filesystem::path& dir, const std::string& hostile) {
       encoded_image(dir, hostile);
     },
     false,
     [](const std::string& h) {
       // With more than one file, each flag is printed behind its file's name, which is how the
       // name gets onto standard output. Giving the same file twice is allowed and prints two
       // lines.
       return std::vector<std::string>{h, h};
     },
     chunkveil_testing::Stream::Output, 0,
     [](const std::string& shown) {
       return shown + ": flag{fourteen}\n" + shown + ": flag{fourteen}\n";
     }},
};

class HostileNames : public ::testing::TestWithParam<NameCase> {
 protected:
  // Prepares a new folder, runs the row's program on the raw kHostile, and compares the row's
  // stream with the texts built from `shown`. The caller must pass the form of the name that fits
  // `kind`.
  void expect_shown(OutputKind kind, const std::string& shown) {
    const NameCase& c = GetParam();
    chunkveil_testing::TempDir dir;
    c.prepare(dir.path(), kHostile);
    // c.stream is the stream that gets the terminal or pipe under test, and the same one is
    // compared below. Both have to agree, as escaping depends on where the text goes.
    const ProcessResult result = chunkveil_testing::run_process_with_output(
        c.command ? kCommand : kReveal, c.args(kHostile), dir.path(), kind, c.stream);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    const std::string& text =
        c.stream == chunkveil_testing::Stream::Error ? result.err : result.out;
    // A stop of chunkveil also names a place in the source, so it goes through the matcher; the
    // output of chunkveil-reveal is compared whole.
    if (c.command)
      EXPECT_TRUE(chunkveil_testing::IsFatalStopAt("src/main.cpp", c.expected(shown),
                                                   c.note ? c.note(shown) : std::string())
                      .Matches(text))
          << text;
    else
      EXPECT_EQ(text, c.expected(shown));
  }
};

TEST_P(HostileNames, EscapedOnATerminal) {
  expect_shown(OutputKind::Terminal, kHostileShown);
}

TEST_P(HostileNames, AsTheyAreIntoAPipe) {
  expect_shown(OutputKind::Pipe, kHostile);
}

INSTANTIATE_TEST_SUITE_P(Messages, HostileNames, ::testing::ValuesIn(kNameCases),
                         chunkveil_testing::CaseName());

}  // namespace
}  // namespace chunkveil
