/*
 * Checks what a fatal stop shows from outside the process: its exit status and the text on stderr.
 * Each death test runs its statement in a child process, reaching the stop directly or through
 * value_or_stop and present_or_stop. The location is a default argument filled in at the call,
 * which is why the expected path is this test's own. The last test covers the path where a value
 * is present and no stop happens.
 */
#include "common/fatal.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string_view>

#include "tests/support/fatal_stop_matcher.hpp"

namespace chunkveil {
namespace {

using chunkveil_testing::IsFatalStopAt;

// The DeathTest suffix makes gtest run this suite ahead of the ordinary ones.
TEST(FatalStopDeathTest, PrintsThreadLocationAndMessageThenExits101) {
  EXPECT_EXIT(fatal_stop("Flag is required."), ::testing::ExitedWithCode(101),
              IsFatalStopAt("common/fatal_test.cpp", "Flag is required."));
}

TEST(FatalStopDeathTest, ANoteFollowsTheMessageOnALineOfItsOwn) {
  EXPECT_EXIT(fatal_stop("chunk size must be non-zero", "a flag needs at least 7 bytes"),
              ::testing::ExitedWithCode(101),
              IsFatalStopAt("common/fatal_test.cpp", "chunk size must be non-zero",
                            "a flag needs at least 7 bytes"));
  // The error text ends with its own line feed and fatal_stop adds another, so an empty line
  // precedes the note.
  std::expected<int, IoError> failed =
      std::unexpected(IoError(ErrorKind::InvalidData, "Chunk Validation Errors:\nCRC failed.\n"));
  EXPECT_EXIT(
      value_or_stop(std::move(failed), "the input file is \"cat.png\""),
      ::testing::ExitedWithCode(101),
      IsFatalStopAt("common/fatal_test.cpp", "InvalidData: Chunk Validation Errors:\nCRC failed.\n",
                    "the input file is \"cat.png\""));
  // An empty note adds no line.
  EXPECT_EXIT(fatal_stop("Flag is required.", ""), ::testing::ExitedWithCode(101),
              IsFatalStopAt("common/fatal_test.cpp", "Flag is required.", ""));
}

TEST(FatalStopDeathTest, ErrorCarryingStopShowsKindNameAndText) {
  std::expected<int, IoError> failed = std::unexpected(
      IoError(ErrorKind::InvalidData, "Buffer does not start with a valid PNG signature"));
  // The leading line feed ties the match to the start of a line, and the closing one with $ proves
  // that no note follows.
  EXPECT_EXIT(value_or_stop(std::move(failed)), ::testing::ExitedWithCode(101),
              "\nInvalidData: Buffer does not start with a valid PNG signature\n$");
}

TEST(FatalStopDeathTest, AbsentValueReportNamesTheValue) {
  EXPECT_EXIT(present_or_stop(std::optional<int>{}, "IHDR chunk"), ::testing::ExitedWithCode(101),
              "\nA value that must be present was absent: IHDR chunk\n$");
}

// Marks what it writes, so that the test sees which writer the diagnostic went through.
void marked_writer(std::string_view diagnostic) {
  std::fputs("[installed writer]", stderr);
  // No flush is needed before returning, since fatal_stop ends in std::exit, which flushes the
  // standard streams.
  std::fwrite(diagnostic.data(), 1, diagnostic.size(), stderr);
}

TEST(FatalStopDeathTest, GoesThroughTheInstalledWriter) {
  // The writer is installed inside the statement, so only the child's pointer changes and the
  // other tests keep the default. The ^ shows that nothing was printed before the marker.
  EXPECT_EXIT(
      {
        set_fatal_writer(marked_writer);
        fatal_stop("Flag is required.");
      },
      ::testing::ExitedWithCode(101),
      "^\\[installed writer\\]chunkveil: thread .main. stopped at .*:\nFlag is required\\.\n$");
}

TEST(FatalStop, PresentValuesPassThrough) {
  EXPECT_EQ(value_or_stop(std::expected<int, IoError>(7)), 7);
  EXPECT_EQ(present_or_stop(std::optional<int>(9), "nine"), 9);
}

}  // namespace
}  // namespace chunkveil
