// End-to-end tests of the command lines of both programs: help, version, "--" and the lines that
// only look like options.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/png_fixtures.hpp"
#include "tests/support/system/os_errors.hpp"
#include "tests/support/system/process.hpp"
#include "tests/support/system/programs.hpp"
#include "tests/support/temp_dir.hpp"

namespace chunkveil {
namespace {

using chunkveil_testing::ProcessResult;
using chunkveil_testing::TempDir;
namespace fs = std::filesystem;

using chunkveil_testing::kCommand;
using chunkveil_testing::kReveal;
// A flag the command accepts, unlike "short", which stops it with "chunk size must be non-zero".
constexpr const char* kFlag = "flag{fourteen}";

// The program starts in `cwd`, so relative names in `args` resolve there and output files land
// there.
ProcessResult run(const fs::path& program, const std::vector<std::string>& args,
                  const fs::path& cwd) {
  return chunkveil_testing::run_process(program, args, cwd);
}

// What `program --help` prints, checked to be a usage text: exit status 0, nothing on standard
// error, "Usage: <program name> " first, a line feed last.
std::string usage_of(const fs::path& program, const std::string& name) {
  // The checks below are EXPECT and not ASSERT because ASSERT needs a function that returns void.
  // The text is therefore returned even after a failed check.
  TempDir dir;
  const ProcessResult help = run(program, {"--help"}, dir.path());
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(help.out.starts_with("Usage: " + name + " ")) << help.out;
  EXPECT_TRUE(help.out.ends_with('\n')) << help.out;
  return help.out;
}

// Takes the output of --help as the reference, then expects -h to print exactly the same and
// --version to print a single line.
TEST(Usage, HelpAndVersionAloneArePrintedOnStandardOutput) {
  struct Case {
    fs::path program;
    std::string name;
    // Fragments rather than the full text, so the usage can be reworded as long as these forms
    // stay in it.
    std::vector<std::string> must_mention;
  };
  const Case cases[] = {
      {kCommand, "chunkveil", {"PNG FLAG", "-h, --help", "--version", "101"}},
      {kReveal,
       "chunkveil-reveal",
       {"FILE...", "--list FILE", "--restore [--force] FILE OUT", "-h, --help", "-V, --version",
        "\"--\"", "2 after a misuse"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string usage = usage_of(c.program, c.name);
    for (const std::string& part : c.must_mention)
      EXPECT_NE(usage.find(part), std::string::npos) << part;
    // Every further line of a usage block is aligned under the program name.
    const std::string continuation = "\n       " + c.name + " ";
    // The seven blanks are the width of "Usage: ", so for chunkveil the search is for a new line
    // with seven blanks and then "chunkveil -h, --help".
    EXPECT_NE(usage.find(continuation + "-h, --help"), std::string::npos) << usage;

    TempDir dir;
    const ProcessResult short_help = run(c.program, {"-h"}, dir.path());
    EXPECT_EQ(short_help.exit_code, 0);
    EXPECT_EQ(short_help.out, usage);
    EXPECT_EQ(short_help.err, "");

    const ProcessResult version = run(c.program, {"--version"}, dir.path());
    EXPECT_EQ(version.exit_code, 0);
    // The version macro must be a string literal: the compiler joins it with the blank before it
    // and the line feed after it into one literal.
    EXPECT_EQ(version.out, c.name + " " CHUNKVEIL_EXPECTED_VERSION "\n");
    EXPECT_EQ(version.err, "");
    // Asking for help or the version must leave nothing behind in the working folder.
    EXPECT_TRUE(dir.listing().empty());
    // Only chunkveil-reveal knows -V. The command takes it as the name of a PNG, which the next
    // test covers.
    if (c.program == kReveal) {
      const ProcessResult short_version = run(c.program, {"-V"}, dir.path());
      EXPECT_EQ(short_version.exit_code, 0);
      EXPECT_EQ(short_version.out, version.out);
      EXPECT_EQ(short_version.err, "");
    }
  }
}

// Only a lone -h, --help or --version asks for information; every other command line of the
// command means PNG FLAG, as it always has.
TEST(Usage, CommandTakesEveryOtherLineAsPngAndFlag) {
  // An empty `message` is what marks a row as a success; such a row must name its `output`, since
  // the loop reveals that file.
  struct Case {
    std::string why;
    std::vector<std::string> args;
    std::string input;    // the name the sample is saved under; empty: no file at all
    std::string message;  // the fatal stop's; empty: the run succeeds
    std::string output;   // the encoded file a successful run writes
  };
  const std::string not_found =
      "NotFound: Could not read \"--help\": " +
      chunkveil_testing::os_error_text(chunkveil_testing::FileFailure::FileNotFound);
  // The first rows give two arguments, so the option-like word is a path and works once such a
  // file exists. The row with "short" has no file either, yet expects the complaint about the
  // flag, which fixes the order of the checks. The rows with one argument differ from a real
  // option in case, dashes or a trailing "=", so they count as a PNG without its flag.
  const Case cases[] = {
      {"--help with a flag is a path", {"--help", kFlag}, "", not_found, ""},
      {"a file named --help", {"--help", kFlag}, "--help", "", "encoded --help"},
      {"a file named --help, as ./--help", {"./--help", kFlag}, "--help", "", "encoded --help"},
      {"a file named --version", {"--version", kFlag}, "--version", "", "encoded --version"},
      {"a file named -h", {"-h", kFlag}, "-h", "", "encoded -h"},
      {"the flag is checked before the path",
       {"--help", "short"},
       "",
       "chunk size must be non-zero",
       ""},
      {"upper case is no option", {"--Help"}, "", "Flag is required.", ""},
      {"one dash before help is no option", {"-help"}, "", "Flag is required.", ""},
      {"-H is no option", {"-H"}, "", "Flag is required.", ""},
      {"-V is no option", {"-V"}, "", "Flag is required.", ""},
      {"--version= is no option", {"--version="}, "", "Flag is required.", ""},
      {"-- is no option", {"--"}, "", "Flag is required.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    if (!c.input.empty())
      chunkveil_testing::write_file(dir.path() / c.input, chunkveil_testing::small_png());
    const ProcessResult result = run(kCommand, c.args, dir.path());
    if (!c.message.empty()) {
      chunkveil_testing::expect_fatal_stop(result, c.message);
      // After a stop the folder must be as it was before the run: no output file, and the input
      // still there.
      EXPECT_EQ(dir.listing(),
                c.input.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.input});
      continue;
    }
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    // Revealing the file under its expected name checks both where the command wrote it and that
    // the flag survived.
    const ProcessResult revealed = run(kReveal, {"--", c.output}, dir.path());
    EXPECT_EQ(revealed.exit_code, 0) << revealed.err;
    EXPECT_EQ(revealed.out, std::string(kFlag) + "\n");
  }
}

TEST(Usage, RevealOptionsOperandsAndDoubleDash) {
  const std::string usage = usage_of(kReveal, "chunkveil-reveal");
  TempDir dir;
  chunkveil_testing::write_file(dir.path() / "in.png", chunkveil_testing::small_png());
  ASSERT_EQ(run(kCommand, {"in.png", kFlag}, dir.path()).exit_code, 0);
  // The encoded image under names that look like options.
  for (const char* name : {"-h", "--list", "--version"})
    fs::copy_file(dir.path() / "encoded in.png", dir.path() / name);
  const std::string flag_line = std::string(kFlag) + "\n";
  // The reference for the rows that list a file with an option-like name. Those files are copies
  // of this image, so their listings must be identical.
  const std::string listing = run(kReveal, {"--list", "encoded in.png"}, dir.path()).out;
  // Stops the test if the reference is empty or an error, since comparing against it would then
  // prove nothing.
  ASSERT_TRUE(listing.starts_with("#0 IHDR")) << listing;

  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err;
  };
  // A misuse: the problem and a pointer to --help, not the whole usage; exit status 2.
  const auto misuse = [&](const std::string& problem) {
    // `args` stays empty here and is filled in by `with`, so a row reads as arguments plus
    // problem. For example, misuse("FILE is missing.") expects status 2, no output, and that
    // sentence between the program's name and the pointer to --help.
    return Case{{}, 2, "", "chunkveil-reveal: " + problem + "\nTry 'chunkveil-reveal --help'.\n"};
  };
  const std::string not_found =
      "chunkveil-reveal: NotFound: Could not read \"--\": " +
      chunkveil_testing::os_error_text(chunkveil_testing::FileFailure::FileNotFound) + "\n";
  // `c` is a copy, so the row returned is independent of the one passed in.
  const auto with = [](std::vector<std::string> args, Case c) {
    c.args = std::move(args);
    return c;
  };
  // The first "--" ends the options and any later word is a file, even a second "--", which is
  // missing here. A missing file does not stop the run: {"--", "--", "-h"} still prints the flag
  // of -h but exits with 1. Without "--", options count after a file too, as in the row with
  // --all. In "caf\xe9.png" the byte E9 opens a three-byte UTF-8 sequence, but a dot follows, so
  // the argument is refused as a misuse with status 2.
  const Case cases[] = {
      {{"--", "-h"}, 0, flag_line, ""},
      {{"--", "--list"}, 0, flag_line, ""},
      {{"--", "encoded in.png"}, 0, flag_line, ""},
      {{"--list", "--", "--version"}, 0, listing, ""},
      {{"--list", "--", "-h"}, 0, listing, ""},
      {{"--", "--"}, 1, "", not_found},
      // Several files after "--": one line each, the missing one reported.
      {{"--", "-h", "--list"}, 0, "-h: " + flag_line + "--list: " + flag_line, ""},
      {{"--", "--", "-h"}, 1, "-h: " + flag_line, not_found},
      {{"-V"}, 0, "chunkveil-reveal " CHUNKVEIL_EXPECTED_VERSION "\n", ""},
      with({"--"}, misuse("FILE is missing.")),
      with({"--list", "--"}, misuse("FILE is missing after --list.")),
      with({"-x", "encoded in.png"}, misuse("Unknown option -x")),
      with({"encoded in.png", "--all"}, misuse("Unknown option --all")),
      with({"-H"}, misuse("Unknown option -H")),
      with({"-h", "encoded in.png"}, misuse("Too many arguments.")),
      with({"--help", "--version"}, misuse("Too many arguments.")),
      with({"--version", "encoded in.png"}, misuse("Too many arguments.")),
      with({"--list", "--list", "encoded in.png"}, misuse("Too many arguments.")),
      with({"--list", "encoded in.png", "-h"}, misuse("Too many arguments.")),
      with({"--list", "encoded in.png", "encoded in.png"}, misuse("Too many arguments.")),
      with({"-V", "encoded in.png"}, misuse("Too many arguments.")),
      with({"--restore", "encoded in.png"}, misuse("OUT is missing after --restore FILE.")),
      with({"--restore", "encoded in.png", "a.png", "b.png"}, misuse("Too many arguments.")),
      with({"--force", "encoded in.png"}, misuse("--force goes with --restore only.")),
      with({"--list", "--force", "encoded in.png"}, misuse("--force goes with --restore only.")),
      with({"--restore"}, misuse("FILE is missing after --restore.")),
      with({"caf\xe9.png"}, misuse("InvalidData: Argument 1 is not valid Unicode")),
  };
  // The rows share one folder. That works because the --restore rows all expect a misuse, so no
  // row should write a file that a later one could trip over.
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& arg : c.args)
      line += " " + arg;
    SCOPED_TRACE("chunkveil-reveal" + line);
    const ProcessResult result = run(kReveal, c.args, dir.path());
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

}  // namespace
}  // namespace chunkveil
