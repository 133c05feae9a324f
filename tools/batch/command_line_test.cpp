/*
 * Runs parse_batch_command_line over a table of argument lists and compares either the exact
 * message or the parsed result. A row with a non-empty misuse expects failure, and its request and
 * run are then ignored. For a sound row the run is compared just when the request is Run.
 */
#include "tools/batch/command_line.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "tests/support/case_name.hpp"

namespace chunkveil {
namespace {

struct CommandCase {
  const char* name;
  // The program name is left out, as the parser expects.
  std::vector<std::string> args;
  BatchRequest request;
  // Filled by position in the table: force, png, flags, outdir.
  BatchRun run;
  // Empty when the command line is sound.
  std::string misuse;

  friend void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }
};

// In DoubleDashEndsOptions the "--force" after "--" lands in flags while force stays false.
// UnknownOptionBeatsHelp has "-h" first, yet "-x" still ends the parse with an error.
const CommandCase kCommandLines[] = {
    {"Operands",
     {"cat.png", "flags.txt", "out"},
     BatchRequest::Run,
     {false, "cat.png", "flags.txt", "out"},
     ""},
    {"ForceAnywhere",
     {"cat.png", "flags.txt", "--force", "out"},
     BatchRequest::Run,
     {true, "cat.png", "flags.txt", "out"},
     ""},
    {"DashIsStandardInput",
     {"--force", "cat.png", "-", "out"},
     BatchRequest::Run,
     {true, "cat.png", "-", "out"},
     ""},
    {"DoubleDashEndsOptions",
     {"--", "-cat.png", "--force", "-o"},
     BatchRequest::Run,
     {false, "-cat.png", "--force", "-o"},
     ""},
    {"Help", {"-h"}, BatchRequest::Help, {}, ""},
    {"HelpWinsOverOperands", {"a", "--help", "b"}, BatchRequest::Help, {}, ""},
    {"Version", {"-V"}, BatchRequest::Version, {}, ""},
    {"LongVersion", {"--version"}, BatchRequest::Version, {}, ""},
    {"UnknownOption",
     {"--frce", "a", "b", "c"},
     BatchRequest::Run,
     {},
     "unknown option \"--frce\""},
    {"UnknownOptionShownEscaped",
     {"-\x1b]0;x\x07"},
     BatchRequest::Run,
     {},
     "unknown option \"-\\x1b]0;x\\x07\""},
    {"UnknownOptionBeatsHelp", {"-h", "-x"}, BatchRequest::Run, {}, "unknown option \"-x\""},
    {"NoOperands", {}, BatchRequest::Run, {}, "PNG, FLAGS and OUTDIR are missing"},
    {"OneOperand", {"cat.png"}, BatchRequest::Run, {}, "FLAGS and OUTDIR are missing"},
    {"TwoOperands", {"cat.png", "flags"}, BatchRequest::Run, {}, "OUTDIR is missing"},
    {"FourOperands",
     {"cat.png", "flags", "out", "more"},
     BatchRequest::Run,
     {},
     "too many arguments: \"more\" after OUTDIR"},
    {"EmptyOutdir", {"cat.png", "flags", ""}, BatchRequest::Run, {}, "OUTDIR is empty"},
};

class BatchCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(BatchCommand, ParsesOrNamesTheMisuse) {
  const CommandCase& c = GetParam();
  const auto parsed = parse_batch_command_line(c.args);
  if (!c.misuse.empty()) {
    // Must be fatal: reading error() from a result that holds a value is undefined.
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), c.misuse);
    return;
  }
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->request, c.request);
  // Help and Version return before the operands are moved into run, so there is nothing to
  // compare.
  if (c.request != BatchRequest::Run)
    return;
  EXPECT_EQ(parsed->run.force, c.run.force);
  EXPECT_EQ(parsed->run.png, c.run.png);
  EXPECT_EQ(parsed->run.flags, c.run.flags);
  EXPECT_EQ(parsed->run.outdir, c.run.outdir);
}

INSTANTIATE_TEST_SUITE_P(Arguments, BatchCommand, ::testing::ValuesIn(kCommandLines),
                         chunkveil_testing::CaseName{});

}  // namespace
}  // namespace chunkveil
