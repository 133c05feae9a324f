#include "tests/support/system/process.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <string>

#include "tests/support/system/output_kinds.hpp"
#include "tests/support/temp_dir.hpp"

// The waits of the tests' process helpers: each ends at its deadline or with the program's end,
// whatever else holds the program's output open. The programs run here never end by themselves
// (a sleep of 1000 s), so a wait without a deadline would hold the test until ctest's time limit.
namespace chunkveil_testing {
namespace {

const std::filesystem::path kShell = "/bin/sh";

// Whether process `pid` is gone: neither running nor waiting to be reaped.
bool gone(int pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

TEST(ProcessDeadline, AProgramStillRunningThenIsKilledAndTheTestFails) {
  TempDir dir;
  RunOptions options;
  options.deadline = std::chrono::seconds(1);
  ProcessResult result;
  EXPECT_NONFATAL_FAILURE(
      result = run_process(kShell, {"-c", "exec sleep 1000"}, dir.path(), options),
      "sh did not end within 1 s: killed");
  EXPECT_EQ(result.exit_code, 128 + SIGKILL);
}

TEST(ProcessDeadline, AProgramLeftRunningByItsTestIsKilledAndReaped) {
  TempDir dir;
  int pid = -1;
  {
    StartedProcess started = start_process(kShell, {"-c", "exec sleep 1000"}, dir.path());
    pid = started.pid();
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(started.ended());
  }
  EXPECT_TRUE(gone(pid));
}

class OutputDeadline : public ::testing::TestWithParam<OutputKind> {};

// The program ends at once, but leaves a process of its own behind that holds its output open:
// the capture ends soon after the program, with what the program wrote.
TEST_P(OutputDeadline, EndsWithTheProgramWhenAnotherProcessHoldsItsOutput) {
  TempDir dir;
  const ProcessResult result =
      run_process_with_output(kShell, {"-c", "sleep 1000 & echo $!"}, dir.path(), GetParam());
  EXPECT_EQ(result.exit_code, 0);
  ASSERT_TRUE(result.out.ends_with("\n")) << result.out;
  const int left_behind = std::stoi(result.out);
  EXPECT_EQ(::kill(left_behind, SIGKILL), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, OutputDeadline,
                         ::testing::Values(OutputKind::Pipe, OutputKind::Terminal),
                         [](const ::testing::TestParamInfo<OutputKind>& kind) {
                           return std::string(kind.param == OutputKind::Pipe ? "Pipe" : "Terminal");
                         });

}  // namespace
}  // namespace chunkveil_testing
