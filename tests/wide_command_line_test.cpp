// The command started with a raw wide command line, as Windows passes it: arguments that no
// UTF-8 text can express, and the quoting of the C runtime's command-line parser.
#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <gtest/gtest.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/png_fixtures.hpp"
#include "tests/support/system/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace chunkveil {
namespace {

using chunkveil_testing::TempDir;

const std::wstring kHighSurrogate(1, static_cast<wchar_t>(0xD800));
const std::wstring kLowSurrogate(1, static_cast<wchar_t>(0xDFFF));

// quote_argument's output splits back into the same arguments under the system's parser.
TEST(WideCommandLine, QuotedArgumentsSplitBackUnchanged) {
  const std::vector<std::wstring> args = {
      L"plain",
      L"",
      L"two words",
      L"tab\tand\nline",
      L"\"",
      L"say \"hi\"",
      L"a\\b\\",
      L"trailing \\",
      L"\\\\server\\share",
      L"x\\\"y",
      L"\\\\\"",
      L"\u00E4 \u4E2D",
  };
  std::wstring command_line = L"program.exe";
  for (const std::wstring& arg : args)
    command_line += L' ' + chunkveil_testing::quote_argument(arg);
  int count = 0;
  wchar_t** split = CommandLineToArgvW(command_line.c_str(), &count);
  ASSERT_NE(split, nullptr);
  std::vector<std::wstring> back(split + 1, split + count);
  LocalFree(split);
  EXPECT_EQ(back, args);
}

TEST(WideCommandLine, UnpairedSurrogateStopsWithTheFailedConversionAndWritesNothing) {
  struct Case {
    std::vector<std::wstring> args;
    std::string message;
  };
  const Case cases[] = {
      {{L"bild" + kHighSurrogate + L".png", L"flag text"}, "Argument 1 is not valid Unicode"},
      {{L"cat.png", L"flag " + kLowSurrogate}, "Argument 2 is not valid Unicode"},
      {{L"cat.png", kLowSurrogate + kHighSurrogate + L"flag text"},
       "Argument 2 is not valid Unicode"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    chunkveil_testing::write_file(dir.path() / "cat.png", chunkveil_testing::small_png());

    const auto run = chunkveil_testing::run_process_wide(CHUNKVEIL_EXE, c.args, dir.path());

    SCOPED_TRACE(c.message);
    chunkveil_testing::expect_fatal_stop(run, "InvalidData: " + c.message);
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"cat.png"}) << c.message;
  }
}

TEST(WideCommandLine, SurrogatesAfterTheThirdArgumentAreNeverLookedAt) {
  TempDir dir;
  chunkveil_testing::write_file(dir.path() / "cat.png", chunkveil_testing::small_png());

  const auto run = chunkveil_testing::run_process_wide(
      CHUNKVEIL_EXE, {L"cat.png", L"flag text", kHighSurrogate, kLowSurrogate}, dir.path());

  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"cat.png", "encoded cat.png"}));
}

// A path with backslash separators and blanks reaches the file system, and its output lands
// beside it.
TEST(WideCommandLine, QuotedPathWithBackslashesAndBlanksReachesTheFileSystem) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / L"Ordner \u00FC");
  chunkveil_testing::write_file(dir.path() / L"Ordner \u00FC" / L"bild \u00E4 \u4E2D.png",
                                chunkveil_testing::small_png());

  const auto run = chunkveil_testing::run_process_wide(
      CHUNKVEIL_EXE, {L"Ordner \u00FC\\bild \u00E4 \u4E2D.png", L"flag text"}, dir.path());

  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{
                               "Ordner \xC3\xBC", "Ordner \xC3\xBC/bild \xC3\xA4 \xE4\xB8\xAD.png",
                               "Ordner \xC3\xBC/encoded bild \xC3\xA4 \xE4\xB8\xAD.png"}));
}

}  // namespace
}  // namespace chunkveil
