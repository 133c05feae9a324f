#include "common/fatal.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace chunkveil {
namespace {

// Death-test patterns keep to the syntax that GoogleTest's own matcher on Windows understands
// (\d, not [0-9]).
TEST(FatalStopDeathTest, PrintsThreadLocationAndMessageThenExits101) {
  EXPECT_EXIT(fatal_stop("Flag is required."), testing::ExitedWithCode(101),
              "^chunkveil: thread 'main' stopped at .*fatal_test\\.cpp:\\d+:\\d+:\n"
              "Flag is required\\.\n$");
}

TEST(FatalStopDeathTest, ErrorCarryingStopShowsKindNameAndText) {
  std::expected<int, IoError> failed = std::unexpected(
      IoError(ErrorKind::InvalidData, "Buffer does not start with a valid PNG signature"));
  EXPECT_EXIT(value_or_stop(std::move(failed)), testing::ExitedWithCode(101),
              "\nInvalidData: Buffer does not start with a valid PNG signature\n$");
}

TEST(FatalStopDeathTest, AbsentValueReportNamesTheValue) {
  EXPECT_EXIT(present_or_stop(std::optional<int>{}, "IHDR chunk"), testing::ExitedWithCode(101),
              "\nA value that must be present was absent: IHDR chunk\n$");
}

TEST(FatalStop, PresentValuesPassThrough) {
  EXPECT_EQ(value_or_stop(std::expected<int, IoError>(7)), 7);
  EXPECT_EQ(present_or_stop(std::optional<int>(9), "nine"), 9);
}

}  // namespace
}  // namespace chunkveil
