// End-to-end tests of how the command writes its output: what an existing output keeps, what is
// refused, when it is written in place, what an interrupted run or a lack of memory leaves. Where
// the tests run as root (as in CI), the programs run as the user nobody, so that file
// permissions apply to them.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tests/support/corpus.hpp"
#include "tests/support/fatal_stop_matcher.hpp"
#include "tests/support/files.hpp"
#include "tests/support/png_fixtures.hpp"
#include "tests/support/system/os_errors.hpp"
#include "tests/support/system/process.hpp"
#include "tests/support/system/programs.hpp"
#include "tests/support/temp_dir.hpp"

namespace chunkveil {
namespace {

using chunkveil_testing::Bytes;
using chunkveil_testing::expect_silent_success;
using chunkveil_testing::ProcessResult;
using chunkveil_testing::RunOptions;
using chunkveil_testing::TempDir;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

using chunkveil_testing::kCommand;
using chunkveil_testing::kReveal;
constexpr const char* kFlag = "a good flag";

// The output in `dir` holds kFlag, as chunkveil-reveal reads it.
void expect_output_holds_the_flag(const fs::path& dir) {
  const ProcessResult revealed = chunkveil_testing::run_process(kReveal, {"encoded cat.png"}, dir);
  EXPECT_EQ(revealed.exit_code, 0) << revealed.err;
  EXPECT_EQ(revealed.out, std::string(kFlag) + "\n");
}

#ifndef _WIN32
RunOptions as_unprivileged() {
  RunOptions options;
  options.unprivileged = true;
  return options;
}

RunOptions with_umask(int mask) {
  RunOptions options;
  options.umask = mask;
  return options;
}

// A valid PNG of about `mebibytes` MiB: a header, 1 MiB image data chunks, an end chunk.
Bytes large_png(std::size_t mebibytes) {
  Bytes stream = chunkveil_testing::png_stream({{"IHDR", chunkveil_testing::ihdr_data()}});
  const Bytes piece = chunkveil_testing::serialize({"IDAT", Bytes(std::size_t{1} << 20, 0x5A)});
  for (std::size_t i = 0; i < mebibytes; ++i)
    append(stream, piece);
  append(stream, chunkveil_testing::serialize({"IEND", {}}));
  return stream;
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Makes `path` belong to nobody when the tests run as root, so that the program run as nobody
// meets it as its owner would; nothing otherwise.
void give_to_the_program(const fs::path& path) {
  if (chunkveil_testing::is_root()) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0) << path;
  }
}

// ---- Modes -------------------------------------------------------------------------------------

TEST(OutputMode, NewOutputGetsTheDefaultModeLessTheUmask) {
  for (const int mask : {022, 027, 077, 002, 0}) {
    SCOPED_TRACE(mask);
    TempDir dir;
    chunkveil_testing::write_file(dir.path() / "cat.png", chunkveil_testing::small_png());
    expect_silent_success(
        chunkveil_testing::run_process(kCommand, {"cat.png", kFlag}, dir.path(), with_umask(mask)));
    EXPECT_EQ(mode_of(dir.path() / "encoded cat.png"), 0666u & ~static_cast<unsigned>(mask));
  }
}

TEST(OutputMode, ExistingOutputKeepsItsMode) {
  for (const unsigned mode : {0600u, 0640u, 0604u, 0644u, 0666u, 0700u, 0660u}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    chunkveil_testing::write_file(dir.path() / "cat.png", chunkveil_testing::small_png());
    const fs::path output = dir.path() / "encoded cat.png";
    chunkveil_testing::write_file(output, {1, 2, 3});
    ASSERT_EQ(::chmod(output.c_str(), mode), 0);
    expect_silent_success(
        chunkveil_testing::run_process(kCommand, {"cat.png", kFlag}, dir.path(), with_umask(022)));
    EXPECT_EQ(mode_of(output), mode);
    EXPECT_EQ(dir.listing(), (Names{"cat.png", "encoded cat.png"}));
    expect_output_holds_the_flag(dir.path());
  }
}

TEST(OutputOwner, ExistingOutputKeepsItsOwnerAndGroupWhereTheProcessMaySetThem) {
  if (!chunkveil_testing::is_root())
    GTEST_SKIP() << "Only root may make a file another user's: this user cannot set up the case.";
  TempDir dir;
  chunkveil_testing::write_file(dir.path() / "cat.png", chunkveil_testing::small_png());
  const fs::path output = dir.path() / "encoded cat.png";
  chunkveil_testing::write_file(output, {1, 2, 3});
  ASSERT_EQ(::chown(output.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(output.c_str(), 0640), 0);
  expect_silent_success(chunkveil_testing::run_process(kCommand, {"cat.png", kFlag}, dir.path()));
  struct stat info {};
  ASSERT_EQ(::stat(output.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 65534u);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  expect_output_holds_the_flag(dir.path());
}

// ---- Refusal and the write in place ------------------------------------------------------------

TEST(OutputRefusal, OutputTheUserMayNotWriteIsRefusedAndLeftUntouched) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  chunkveil_testing::write_file(dir.path() / "cat.png", chunkveil_testing::small_png());
  ASSERT_EQ(::chmod((dir.path() / "cat.png").c_str(), 0644), 0);
  const fs::path output = dir.path() / "encoded cat.png";
  const Bytes old_content = {7, 7, 7};
  chunkveil_testing::write_file(output, old_content);
  give_to_the_program(output);
  ASSERT_EQ(::chmod(output.c_str(), 0444), 0);

  chunkveil_testing::expect_fatal_stop(
      chunkveil_testing::run_process(kCommand, {"cat.png", kFlag}, dir.path(), as_unprivileged()),
      "PermissionDenied: Could not write \"encoded cat.png\": " +
          chunkveil_testing::os_error_text(chunkveil_testing::FileFailure::PermissionDenied));
  EXPECT_EQ(chunkveil_testing::read_file_bytes(output), old_content);
  EXPECT_EQ(mode_of(output), 0444u);
  EXPECT_EQ(dir.listing(), (Names{"cat.png", "encoded cat.png"}));
}

TEST(OutputInPlace, FolderThatTakesNoFileWithAWritableOutputIsWrittenInPlace) {
  TempDir dir;
  chunkveil_testing::write_file(dir.path() / "cat.png", chunkveil_testing::small_png());
  ASSERT_EQ(::chmod((dir.path() / "cat.png").c_str(), 0644), 0);
  const fs::path output = dir.path() / "encoded cat.png";
  chunkveil_testing::write_file(output, Bytes(100'000, 0x55));
  give_to_the_program(output);
  ASSERT_EQ(::chmod(output.c_str(), 0640), 0);
  struct stat before {};
  ASSERT_EQ(::stat(output.c_str(), &before), 0);
  // The folder belongs to this process's user: as root, nobody may not write it either.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  struct Unlock {
    fs::path folder;
    ~Unlock() { ::chmod(folder.c_str(), 0755); }
  } unlock{dir.path()};
  if (!chunkveil_testing::is_root() && ::access(dir.path().c_str(), W_OK) == 0)
    GTEST_SKIP() << "This user may write into a folder without write permission.";

  expect_silent_success(
      chunkveil_testing::run_process(kCommand, {"cat.png", kFlag}, dir.path(), as_unprivileged()));
  struct stat after {};
  ASSERT_EQ(::stat(output.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "not written in place";
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(dir.listing(), (Names{"cat.png", "encoded cat.png"}));
  expect_output_holds_the_flag(dir.path());
}

TEST(OutputLink, SymbolicLinkIsReplacedAndItsTargetLeftAlone) {
  TempDir dir;
  chunkveil_testing::write_file(dir.path() / "cat.png", chunkveil_testing::small_png());
  const Bytes target_content = {4, 5, 6};
  chunkveil_testing::write_file(dir.path() / "target", target_content);
  fs::create_symlink("target", dir.path() / "encoded cat.png");
  expect_silent_success(chunkveil_testing::run_process(kCommand, {"cat.png", kFlag}, dir.path()));
  EXPECT_FALSE(fs::is_symlink(dir.path() / "encoded cat.png"));
  EXPECT_EQ(chunkveil_testing::read_file_bytes(dir.path() / "target"), target_content);
  expect_output_holds_the_flag(dir.path());
}

// ---- Interrupted runs --------------------------------------------------------------------------

// Whether the file system of `folder` offers unnamed files (O_TMPFILE).
bool offers_unnamed_files(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (fd < 0)
    return false;
  ::close(fd);
  return true;
}

// Waits until process `pid` has a file in `folder` other than `input` open with some bytes in it,
// the output being written; false when the process ends first.
bool wait_for_the_write(int pid, const fs::path& folder, const fs::path& input) {
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  const std::string prefix = folder.string() + "/";
  for (;;) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fds, ec)) {
      std::error_code link_error;
      const fs::path target = fs::read_symlink(entry.path(), link_error);
      if (link_error || !target.string().starts_with(prefix) || target == input)
        continue;
      struct stat info {};
      if (::stat(entry.path().c_str(), &info) == 0 && info.st_size > 0)
        return true;
    }
    if (ec)
      return false;  // the process has ended
  }
}

TEST(InterruptedRun, LeavesNeitherAPartialOutputNorATemporaryFile) {
  TempDir dir;
  const fs::path input = dir.path() / "big.png";
  chunkveil_testing::write_file(input, large_png(96));
  const bool unnamed = offers_unnamed_files(dir.path());
  const Bytes old_content = {7, 7, 7};
  for (const int signal_number : {SIGKILL, SIGTERM, SIGINT}) {
    for (const bool old_output : {false, true}) {
      SCOPED_TRACE(std::string(strsignal(signal_number)) +
                   (old_output ? ", with an old output" : ", no old output"));
      if (signal_number == SIGKILL && !unnamed) {
        std::cout << "Skipped for SIGKILL: the file system of " << dir.path()
                  << " offers no unnamed files (O_TMPFILE), so a killed run leaves its named "
                     "temporary file.\n";
        continue;
      }
      fs::remove(dir.path() / "encoded big.png");
      if (old_output)
        chunkveil_testing::write_file(dir.path() / "encoded big.png", old_content);
      const Names before = dir.listing();

      auto run = chunkveil_testing::start_process(kCommand, {"big.png", kFlag}, dir.path());
      ASSERT_TRUE(wait_for_the_write(run.pid(), dir.path(), input))
          << "the run ended before its output was seen being written";
      ASSERT_EQ(::kill(run.pid(), signal_number), 0);
      const ProcessResult result = run.wait();
      EXPECT_EQ(result.exit_code, 128 + signal_number) << result.err;
      EXPECT_EQ(dir.listing(), before);
      if (old_output) {
        EXPECT_EQ(chunkveil_testing::read_file_bytes(dir.path() / "encoded big.png"), old_content);
      }
    }
  }
}

// ---- Out of memory -----------------------------------------------------------------------------

// The message of an out-of-memory stop, "OutOfMemory: Could not allocate <n> bytes", with n at
// least `at_least`.
void expect_out_of_memory_message(const std::string& message, std::size_t at_least) {
  constexpr std::string_view kHead = "OutOfMemory: Could not allocate ";
  ASSERT_TRUE(message.starts_with(kHead)) << message;
  ASSERT_TRUE(message.ends_with(" bytes")) << message;
  const std::string number = message.substr(
      kHead.size(), message.size() - kHead.size() - std::string_view(" bytes").size());
  ASSERT_FALSE(number.empty());
  ASSERT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << message;
  EXPECT_GE(std::stoull(number), at_least) << message;
}

TEST(OutOfMemory, StopsWithTheMessageAndLeavesNoFile) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: a program built with it "
                  "cannot run under an address-space limit.";
#endif
  struct Case {
    std::string name;
    std::string input;  // in the test's folder, or an absolute path
    std::size_t input_mebibytes;
  };
  const Case cases[] = {
      {"100 MiB input", "big.png", 100},
      // Read until memory runs out: the buffer doubles, so the failed request is large.
      {"endless input", "/dev/zero", 0},
  };
  // 150 MB of address space: the program and a 100 MiB input fit, a second copy does not.
  RunOptions limited;
  limited.address_space_limit = 150'000'000;
  // The reveal keeps one copy of its input: 60 MB hold the program but not 100 MiB.
  RunOptions reveal_limited;
  reveal_limited.address_space_limit = 60'000'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.input_mebibytes > 0)
      chunkveil_testing::write_file(dir.path() / c.input, large_png(c.input_mebibytes));
    const Names before = dir.listing();

    const ProcessResult stopped =
        chunkveil_testing::run_process(kCommand, {c.input, kFlag}, dir.path(), limited);
    EXPECT_EQ(stopped.exit_code, 101) << stopped.err;
    EXPECT_EQ(stopped.out, "");
    const std::size_t head_end = stopped.err.find('\n');
    ASSERT_NE(head_end, std::string::npos) << stopped.err;
    const std::string message = stopped.err.substr(head_end + 1, stopped.err.size() - head_end - 2);
    EXPECT_TRUE(chunkveil_testing::IsFatalStopAt("src/main.cpp", message).Matches(stopped.err))
        << stopped.err;
    expect_out_of_memory_message(message, std::size_t{1} << 20);
    EXPECT_EQ(dir.listing(), before);
    EXPECT_FALSE(fs::exists("/dev/encoded zero"));

    // The reveal ends as on any failure: its name and the message, exit status 1.
    const ProcessResult refused =
        chunkveil_testing::run_process(kReveal, {c.input}, dir.path(), reveal_limited);
    EXPECT_EQ(refused.exit_code, 1) << refused.err;
    EXPECT_EQ(refused.out, "");
    const std::string_view prefix = "chunkveil-reveal: ";
    ASSERT_TRUE(refused.err.starts_with(prefix) && refused.err.ends_with('\n')) << refused.err;
    expect_out_of_memory_message(
        refused.err.substr(prefix.size(), refused.err.size() - prefix.size() - 1),
        std::size_t{1} << 20);
  }
}
#else
// ---- Windows: what wine can show of the same cases ---------------------------------------------

TEST(OutputRefusal, OutputTheUserMayNotWriteIsRefusedAndLeftUntouched) {
  TempDir dir;
  chunkveil_testing::write_file(dir.path() / "cat.png", chunkveil_testing::small_png());
  const fs::path output = dir.path() / "encoded cat.png";
  const Bytes old_content = {7, 7, 7};
  chunkveil_testing::write_file(output, old_content);
  // The read-only attribute.
  fs::permissions(output, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  chunkveil_testing::expect_fatal_stop(
      chunkveil_testing::run_process(kCommand, {"cat.png", kFlag}, dir.path()),
      "PermissionDenied: Could not write \"encoded cat.png\": " +
          chunkveil_testing::os_error_text(chunkveil_testing::FileFailure::PermissionDenied));
  EXPECT_EQ(chunkveil_testing::read_file_bytes(output), old_content);
  EXPECT_EQ(dir.listing(), (Names{"cat.png", "encoded cat.png"}));
  fs::permissions(output, fs::perms::owner_write, fs::perm_options::add);
}

TEST(OutputMode, ExistingWritableOutputIsReplacedWhole) {
  TempDir dir;
  chunkveil_testing::write_file(dir.path() / "cat.png", chunkveil_testing::small_png());
  chunkveil_testing::write_file(dir.path() / "encoded cat.png", Bytes(100'000, 0x55));
  expect_silent_success(chunkveil_testing::run_process(kCommand, {"cat.png", kFlag}, dir.path()));
  EXPECT_EQ(dir.listing(), (Names{"cat.png", "encoded cat.png"}));
  expect_output_holds_the_flag(dir.path());
}

TEST(OutputSafety, CasesWineCannotShow) {
  GTEST_SKIP() << "Not shown under wine: file modes, owners and umask (Windows has attributes and "
                  "security descriptors, which wine keeps in no form a test can check); a folder "
                  "that takes no file while its file may be written; killing a run mid-write; an "
                  "address-space limit for a child.";
}
#endif

}  // namespace
}  // namespace chunkveil
