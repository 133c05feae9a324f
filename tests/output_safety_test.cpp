// End-to-end tests of how the command writes its output: what an existing output keeps, what is
// refused, when it is written in place, what an interrupted run or a lack of memory leaves. Where
// the tests run as root (as in CI), the programs run as the user nobody, so that file
// permissions apply to them.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

#include "tests/support/case_name.hpp"
#include "tests/support/corpus.hpp"
#include "tests/support/expect_error.hpp"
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
  // With the set-user-ID, set-group-ID and sticky bits, which a mask of 0777 would drop.
  for (const unsigned mode :
       {0600u, 0640u, 0604u, 0644u, 0666u, 0700u, 0660u, 04755u, 02755u, 01644u, 06750u}) {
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
  // Distinct user and group numbers, so that a swap of the two shows.
  constexpr ::uid_t kOwner = 65534;
  constexpr ::gid_t kGroup = 65533;
  // The output and its folder are another user's, as in that user's home folder.
  TempDir dir;
  chunkveil_testing::write_file(dir.path() / "cat.png", chunkveil_testing::small_png());
  const fs::path output = dir.path() / "encoded cat.png";
  chunkveil_testing::write_file(output, {1, 2, 3});
  ASSERT_EQ(::chown(dir.path().c_str(), kOwner, kGroup), 0);
  ASSERT_EQ(::chown(output.c_str(), kOwner, kGroup), 0);
  ASSERT_EQ(::chmod(output.c_str(), 0640), 0);
  expect_silent_success(chunkveil_testing::run_process(kCommand, {"cat.png", kFlag}, dir.path()));
  struct stat info {};
  ASSERT_EQ(::stat(output.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kOwner);
  EXPECT_EQ(info.st_gid, kGroup);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  expect_output_holds_the_flag(dir.path());
}

// ---- Shared folders ----------------------------------------------------------------------------

// The user and group of a user other than nobody, who plants files for the program to meet.
constexpr ::uid_t kOtherUser = 65533;

// A folder like /tmp in `dir`: world-writable with the sticky bit, owned by this process's user.
fs::path shared_folder(const TempDir& dir) {
  const fs::path folder = dir.path() / "shared";
  fs::create_directory(folder);
  EXPECT_EQ(::chmod(folder.c_str(), 01777), 0);
  EXPECT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  return folder;
}

struct stat status_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

TEST(SharedFolder, OutputThatIsNotTheUsersOwnIsReplacedByANewFileOfTheUsers) {
  if (!chunkveil_testing::is_root())
    GTEST_SKIP() << "Only root may make a file another user's: this user cannot set up the case.";
  struct Case {
    std::string name;
    // Puts "encoded cat.png" into `folder`; returns the other name of its file, if any.
    std::function<fs::path(const fs::path& folder)> plant;
  };
  const auto planted = [](const fs::path& path, ::uid_t owner, unsigned mode) {
    chunkveil_testing::write_file(path, {1, 2, 3});
    EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
  };
  const Case cases[] = {
      {"another user's file, mode 0666",
       [&](const fs::path& folder) {
         planted(folder / "encoded cat.png", kOtherUser, 0666);
         return fs::path();
       }},
      {"a hard link to another user's file",
       [&](const fs::path& folder) {
         planted(folder / "theirs", kOtherUser, 0666);
         fs::create_hard_link(folder / "theirs", folder / "encoded cat.png");
         return folder / "theirs";
       }},
      {"a hard link to the user's own file",
       [&](const fs::path& folder) {
         planted(folder / "mine", ::geteuid(), 0600);
         fs::create_hard_link(folder / "mine", folder / "encoded cat.png");
         return folder / "mine";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path folder = shared_folder(dir);
    chunkveil_testing::write_file(folder / "cat.png", chunkveil_testing::small_png());
    ASSERT_EQ(::chmod((folder / "cat.png").c_str(), 0600), 0);
    const fs::path other_name = c.plant(folder);
    const fs::path output = folder / "encoded cat.png";
    const struct stat before = status_of(output);

    expect_silent_success(
        chunkveil_testing::run_process(kCommand, {"cat.png", kFlag}, folder, with_umask(022)));
    const struct stat after = status_of(output);
    EXPECT_NE(after.st_ino, before.st_ino) << "written into the old file";
    EXPECT_EQ(after.st_uid, ::geteuid());
    EXPECT_EQ(after.st_gid, ::getegid());
    EXPECT_EQ(after.st_mode & 07777, 0644u);
    if (!other_name.empty()) {
      EXPECT_EQ(chunkveil_testing::read_file_bytes(other_name), (Bytes{1, 2, 3}));
      EXPECT_EQ(status_of(other_name).st_mode & 07777, before.st_mode & 07777);
    }
    expect_output_holds_the_flag(folder);
  }
}

TEST(SharedFolder, AnotherUsersOutputTheStickyBitKeepsIsRefusedAndLeftUntouched) {
  if (!chunkveil_testing::is_root())
    GTEST_SKIP() << "Only root may make a file another user's: this user cannot set up the case.";
  TempDir dir;
  const fs::path folder = shared_folder(dir);
  chunkveil_testing::write_file(folder / "cat.png", chunkveil_testing::small_png());
  ASSERT_EQ(::chmod((folder / "cat.png").c_str(), 0644), 0);
  const fs::path output = folder / "encoded cat.png";
  chunkveil_testing::write_file(output, {7, 7, 7});
  ASSERT_EQ(::chown(output.c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(::chmod(output.c_str(), 0666), 0);

  chunkveil_testing::expect_fatal_stop(
      chunkveil_testing::run_process(kCommand, {"cat.png", kFlag}, folder, as_unprivileged()),
      "PermissionDenied: Could not write \"encoded cat.png\": Another user's file, in a shared "
      "folder where only its owner may replace it (sticky bit)");
  EXPECT_EQ(chunkveil_testing::read_file_bytes(output), (Bytes{7, 7, 7}));
  EXPECT_EQ(status_of(output).st_uid, kOtherUser);
  EXPECT_EQ(dir.listing(), (Names{"shared", "shared/cat.png", "shared/encoded cat.png"}));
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

TEST(OutputInPlace, AnotherUsersOutputIsNeverWrittenInPlace) {
  if (!chunkveil_testing::is_root())
    GTEST_SKIP() << "Only root may make a file another user's: this user cannot set up the case.";
  TempDir dir;
  chunkveil_testing::write_file(dir.path() / "cat.png", chunkveil_testing::small_png());
  ASSERT_EQ(::chmod((dir.path() / "cat.png").c_str(), 0644), 0);
  const fs::path output = dir.path() / "encoded cat.png";
  chunkveil_testing::write_file(output, {7, 7, 7});
  ASSERT_EQ(::chown(output.c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(::chmod(output.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  struct Unlock {
    fs::path folder;
    ~Unlock() { ::chmod(folder.c_str(), 0755); }
  } unlock{dir.path()};

  chunkveil_testing::expect_fatal_stop(
      chunkveil_testing::run_process(kCommand, {"cat.png", kFlag}, dir.path(), as_unprivileged()),
      "PermissionDenied: Could not write \"encoded cat.png\": " +
          chunkveil_testing::os_error_text(chunkveil_testing::FileFailure::PermissionDenied));
  EXPECT_EQ(chunkveil_testing::read_file_bytes(output), (Bytes{7, 7, 7}));
  EXPECT_EQ(dir.listing(), (Names{"cat.png", "encoded cat.png"}));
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

// ---- Outputs that are not regular files ---------------------------------------------------------

TEST(DeviceOutput, LinkToDevNullIsWrittenThroughAndStays) {
  TempDir dir;
  chunkveil_testing::write_file(dir.path() / "cat.png", chunkveil_testing::small_png());
  fs::create_symlink("/dev/null", dir.path() / "encoded cat.png");
  expect_silent_success(chunkveil_testing::run_process(kCommand, {"cat.png", kFlag}, dir.path()));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "encoded cat.png"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(DeviceOutput, RestoreWritesToDevNull) {
  // Unprivileged, so that a fault that replaced /dev/null could not.
  TempDir dir;
  chunkveil_testing::write_file(dir.path() / "cat.png", chunkveil_testing::small_png());
  expect_silent_success(chunkveil_testing::run_process(kCommand, {"cat.png", kFlag}, dir.path()));
  expect_silent_success(chunkveil_testing::run_process(
      kReveal, {"--restore", "encoded cat.png", "/dev/null"}, dir.path(), as_unprivileged()));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_EQ(dir.listing(), (Names{"cat.png", "encoded cat.png"}));
}

TEST(DeviceOutput, FifoWithAReaderGetsTheWholeOutput) {
  TempDir dir;
  chunkveil_testing::write_file(dir.path() / "cat.png", chunkveil_testing::small_png());
  const fs::path fifo = dir.path() / "encoded cat.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Open for reading before the run, without waiting for it: the small output fits in the pipe.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  expect_silent_success(chunkveil_testing::run_process(kCommand, {"cat.png", kFlag}, dir.path()));
  Bytes output(1 << 16);
  const ssize_t got = ::read(reader, output.data(), output.size());
  ::close(reader);
  ASSERT_GT(got, 0);
  ASSERT_LT(static_cast<std::size_t>(got), output.size());
  output.resize(static_cast<std::size_t>(got));
  EXPECT_TRUE(fs::is_fifo(fifo));
  // What came through the pipe is the output, holding the flag.
  ASSERT_EQ(::unlink(fifo.c_str()), 0);
  chunkveil_testing::write_file(fifo, output);
  expect_output_holds_the_flag(dir.path());
}

TEST(DeviceOutput, TerminalGetsTheWholeOutput) {
  // A pseudo-terminal in raw mode, so that the bytes come through as they were written; the
  // output is named by a link to its terminal.
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const std::string terminal_name = ::ptsname(terminal);
  // Held open through the run, so that the terminal is not hung up when the program closes it.
  const int other_end = ::open(terminal_name.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other_end, 0);
  termios raw{};
  ASSERT_EQ(::tcgetattr(other_end, &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(other_end, TCSANOW, &raw), 0);
  TempDir dir;
  chunkveil_testing::write_file(dir.path() / "cat.png", chunkveil_testing::small_png());
  fs::create_symlink(terminal_name, dir.path() / "encoded cat.png");
  expect_silent_success(chunkveil_testing::run_process(kCommand, {"cat.png", kFlag}, dir.path()));
  // Everything the run wrote is in the terminal's buffer by now.
  ASSERT_EQ(::fcntl(terminal, F_SETFL, O_NONBLOCK), 0);
  Bytes output;
  for (;;) {
    std::uint8_t part[4096];
    const ssize_t got = ::read(terminal, part, sizeof part);
    if (got <= 0)
      break;
    output.insert(output.end(), part, part + got);
  }
  ::close(other_end);
  ::close(terminal);
  ASSERT_FALSE(output.empty());
  EXPECT_EQ(fs::read_symlink(dir.path() / "encoded cat.png"), terminal_name);
  // What came through the terminal is the output, holding the flag.
  fs::remove(dir.path() / "encoded cat.png");
  chunkveil_testing::write_file(dir.path() / "encoded cat.png", output);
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

// How long a test waits for a run before it counts as hung.
constexpr auto kRunDeadline = std::chrono::seconds(120);

// A program started for a test that watches it run: every wait has a deadline and notices the
// end. Killed and reaped when it goes away if it still runs. Standard input and output are
// /dev/null, standard error goes to a file (err()).
class WatchedRun {
 public:
  struct Options {
    bool named_temporary_file = false;  // the test switch CHUNKVEIL_NO_TMPFILE=1
    ::rlim_t file_size_limit = RLIM_INFINITY;
    ::mode_t umask = 022;
  };

  WatchedRun(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd,
             const Options& options)
      : err_path_(capture_.path() / "stderr") {
    std::vector<std::string> copies = args;
    std::string name = program.string();
    std::vector<char*> argv{name.data()};
    for (std::string& arg : copies)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ != 0)
      return;
    // The child: default dispositions, no core files, then the program.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
      ::signal(signal_number, SIG_DFL);
    const rlimit no_core{0, 0};
    const rlimit file_size{options.file_size_limit, options.file_size_limit};
    const int in = ::open("/dev/null", O_RDWR);
    const int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(in, 1) < 0 || ::dup2(err, 2) < 0 ||
        ::setrlimit(RLIMIT_CORE, &no_core) != 0 || ::setrlimit(RLIMIT_FSIZE, &file_size) != 0 ||
        ::chdir(cwd.c_str()) != 0)
      ::_exit(127);
    if (options.named_temporary_file)
      ::setenv("CHUNKVEIL_NO_TMPFILE", "1", 1);
    ::umask(options.umask);
    ::execv(name.c_str(), argv.data());
    ::_exit(127);
  }
  ~WatchedRun() {
    if (running()) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  WatchedRun(const WatchedRun&) = delete;
  WatchedRun& operator=(const WatchedRun&) = delete;

  [[nodiscard]] int pid() const { return pid_; }
  [[nodiscard]] bool running() const { return pid_ > 0 && !status_; }

  // The wait status (waitpid) once the program has ended, reaping it; nothing while it runs.
  std::optional<int> poll() {
    if (running()) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_)
        status_ = status;
    }
    return status_;
  }

  // Waits for the end until kRunDeadline has passed: the wait status, or nothing when the program
  // still runs then.
  std::optional<int> wait() {
    const auto deadline = std::chrono::steady_clock::now() + kRunDeadline;
    while (!poll() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return status_;
  }

  [[nodiscard]] std::string err() const { return chunkveil_testing::read_file_text(err_path_); }

 private:
  TempDir capture_;
  fs::path err_path_;
  int pid_ = -1;
  std::optional<int> status_;
};

// Whether the open file `target` (a /proc/<pid>/fd link's text) is a new output being written:
// a temporary file ".chunkveil-<random>.tmp" or a file without a name (" (deleted)").
bool is_new_output(const std::string& target, const fs::path& folder) {
  if (!target.starts_with(folder.string() + "/"))
    return false;
  return target.ends_with(" (deleted)") ||
         fs::path(target).filename().string().starts_with(".chunkveil-");
}

// Waits until `run` writes its new output in `folder` (a temporary file there, open, with bytes
// in it), then stops it (SIGSTOP), so that a signal sent next finds it mid-write; true then.
// False when the program ended first or kRunDeadline passed.
bool stop_in_the_write(WatchedRun& run, const fs::path& folder) {
  const fs::path fds = "/proc/" + std::to_string(run.pid()) + "/fd";
  const auto deadline = std::chrono::steady_clock::now() + kRunDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    if (run.poll())
      return false;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fds, ec)) {
      std::error_code link_error;
      const fs::path target = fs::read_symlink(entry.path(), link_error);
      struct stat info {};
      if (!link_error && is_new_output(target.string(), folder) &&
          ::stat(entry.path().c_str(), &info) == 0 && info.st_size > 0)
        return ::kill(run.pid(), SIGSTOP) == 0;
    }
  }
  return false;
}

// Runs the command on big.png in `folder`, sends it `signal_number` while it writes its output, and
// expects it to die by that signal, leaving the folder as it was. Retries a few times when the
// run ended before its write was seen.
void expect_interrupted_write(const TempDir& folder, int signal_number, bool named) {
  const fs::path& dir = folder.path();
  const Names before = folder.listing();
  const Bytes old_output = fs::exists(dir / "encoded big.png")
                               ? chunkveil_testing::read_file_bytes(dir / "encoded big.png")
                               : Bytes{};
  for (int attempt = 0;; ++attempt) {
    WatchedRun run(kCommand, {"big.png", kFlag}, dir, {.named_temporary_file = named});
    if (!stop_in_the_write(run, dir)) {
      ASSERT_LT(attempt, 3) << "the run never was seen writing its output: " << run.err();
      ASSERT_TRUE(run.poll().has_value()) << "no write seen within the deadline";
      // Put the folder back as it was before the next try.
      ASSERT_EQ(fs::exists(dir / "encoded big.png"), !old_output.empty());
      if (!old_output.empty())
        chunkveil_testing::write_file(dir / "encoded big.png", old_output);
      else
        fs::remove(dir / "encoded big.png");
      continue;
    }
    ASSERT_EQ(::kill(run.pid(), signal_number), 0);
    ASSERT_EQ(::kill(run.pid(), SIGCONT), 0);
    const std::optional<int> status = run.wait();
    ASSERT_TRUE(status.has_value()) << "the run did not end within the deadline";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal_number)
        << "wait status " << *status << "; " << run.err();
    EXPECT_EQ(folder.listing(), before);
    if (!old_output.empty()) {
      EXPECT_EQ(chunkveil_testing::read_file_bytes(dir / "encoded big.png"), old_output);
    }
    return;
  }
}

struct Interruption {
  const char* name;
  int signal_number;
  bool named_temporary_file;
};

void PrintTo(const Interruption& c, std::ostream* out) {
  *out << c.name;
}

class InterruptedRun : public ::testing::TestWithParam<Interruption> {};

TEST_P(InterruptedRun, DiesByTheSignalLeavingNeitherAPartialOutputNorATemporaryFile) {
  const Interruption& c = GetParam();
  TempDir dir;
  if (c.signal_number == SIGKILL && !offers_unnamed_files(dir.path())) {
    GTEST_SKIP() << "The file system of " << dir.path()
                 << " offers no unnamed files (O_TMPFILE), so a killed run leaves its named "
                    "temporary file.";
  }
  chunkveil_testing::write_file(dir.path() / "big.png", large_png(64));
  for (const bool old_output : {false, true}) {
    SCOPED_TRACE(old_output ? "with an old output" : "no old output");
    fs::remove(dir.path() / "encoded big.png");
    if (old_output)
      chunkveil_testing::write_file(dir.path() / "encoded big.png", {7, 7, 7});
    expect_interrupted_write(dir, c.signal_number, c.named_temporary_file);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, InterruptedRun,
    ::testing::Values(
        Interruption{"KillUnnamed", SIGKILL, false}, Interruption{"TermUnnamed", SIGTERM, false},
        Interruption{"IntUnnamed", SIGINT, false}, Interruption{"HupUnnamed", SIGHUP, false},
        Interruption{"TermNamed", SIGTERM, true}, Interruption{"IntNamed", SIGINT, true},
        Interruption{"HupNamed", SIGHUP, true}, Interruption{"QuitNamed", SIGQUIT, true},
        Interruption{"PipeNamed", SIGPIPE, true}, Interruption{"XfszNamed", SIGXFSZ, true},
        Interruption{"AlrmNamed", SIGALRM, true}, Interruption{"Usr1Named", SIGUSR1, true},
        Interruption{"Usr2Named", SIGUSR2, true}, Interruption{"VtalrmNamed", SIGVTALRM, true},
        Interruption{"ProfNamed", SIGPROF, true}, Interruption{"XcpuNamed", SIGXCPU, true},
        Interruption{"RealTimeNamed", SIGRTMIN + 3, true}),
    chunkveil_testing::CaseName());

struct Way {
  const char* name;
  bool named_temporary_file;
};

void PrintTo(const Way& way, std::ostream* out) {
  *out << way.name;
}

class FileSizeLimit : public ::testing::TestWithParam<Way> {};

INSTANTIATE_TEST_SUITE_P(Ways, FileSizeLimit,
                         ::testing::Values(Way{"UnnamedFile", false},
                                           Way{"NamedTemporaryFile", true}),
                         chunkveil_testing::CaseName());

TEST_P(FileSizeLimit, IsAClearFailureThatLeavesNothing) {
  TempDir dir;
  const Bytes input = large_png(1);
  chunkveil_testing::write_file(dir.path() / "cat.png", input);
  for (const bool old_output : {false, true}) {
    SCOPED_TRACE(old_output ? "with an old output" : "no old output");
    fs::remove(dir.path() / "encoded cat.png");
    if (old_output)
      chunkveil_testing::write_file(dir.path() / "encoded cat.png", {7, 7, 7});
    const Names before = dir.listing();
    // Less than the output, which holds the input's chunks and the flag's; more than the message
    // on standard error (a file too).
    WatchedRun run(
        kCommand, {"cat.png", kFlag}, dir.path(),
        {.named_temporary_file = GetParam().named_temporary_file, .file_size_limit = input.size()});
    const std::optional<int> status = run.wait();
    ASSERT_TRUE(status.has_value()) << "the run did not end within the deadline";
    ASSERT_TRUE(WIFEXITED(*status)) << "wait status " << *status;
    chunkveil_testing::expect_fatal_stop(
        ProcessResult{WEXITSTATUS(*status), "", run.err()},
        "StorageFull: Could not write \"encoded cat.png\": File too large (os error 27)");
    EXPECT_EQ(dir.listing(), before);
    if (old_output) {
      EXPECT_EQ(chunkveil_testing::read_file_bytes(dir.path() / "encoded cat.png"),
                (Bytes{7, 7, 7}));
    }
  }
}

TEST(TemporaryFile, IsTheUsersAloneUntilItIsComplete) {
  // Mode 0666 at the end, as a new output with no umask or as the old output's: yet 0600 while
  // the secret is written.
  for (const bool old_output : {false, true}) {
    SCOPED_TRACE(old_output ? "with an old output of mode 0666" : "no old output, umask 0");
    TempDir dir;
    chunkveil_testing::write_file(dir.path() / "big.png", large_png(64));
    const fs::path output = dir.path() / "encoded big.png";
    if (old_output) {
      chunkveil_testing::write_file(output, {7, 7, 7});
      ASSERT_EQ(::chmod(output.c_str(), 0666), 0);
    }
    // On a busy machine a run may end before its write is seen: tried again, a few times, with
    // the old output put back.
    std::optional<WatchedRun> caught;
    for (int attempt = 0; !caught; ++attempt) {
      WatchedRun& run =
          caught.emplace(kCommand, std::vector<std::string>{"big.png", kFlag}, dir.path(),
                         WatchedRun::Options{.named_temporary_file = true, .umask = 0});
      if (stop_in_the_write(run, dir.path()))
        break;
      ASSERT_LT(attempt, 3) << "the run never was seen writing its output: " << run.err();
      ASSERT_TRUE(run.poll().has_value()) << "no write seen within the deadline";
      caught.reset();
      if (old_output) {
        chunkveil_testing::write_file(output, {7, 7, 7});
        ASSERT_EQ(::chmod(output.c_str(), 0666), 0);
      } else {
        fs::remove(output);
      }
    }
    WatchedRun& run = *caught;
    fs::path temporary;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path().filename().string().starts_with(".chunkveil-"))
        temporary = entry.path();
    }
    ASSERT_FALSE(temporary.empty()) << "no temporary file";
    EXPECT_EQ(mode_of(temporary), 0600u);
    EXPECT_EQ(status_of(temporary).st_uid, ::geteuid());
    if (chunkveil_testing::is_root()) {
      EXPECT_EXIT(
          {
            const bool refused = chunkveil_testing::become_unprivileged() &&
                                 ::open(temporary.c_str(), O_RDONLY) < 0 && errno == EACCES;
            std::_Exit(refused ? 0 : 1);
          },
          ::testing::ExitedWithCode(0), "")
          << "another user could read the temporary file";
    }
    ASSERT_EQ(::kill(run.pid(), SIGCONT), 0);
    const std::optional<int> status = run.wait();
    ASSERT_TRUE(status.has_value()) << "the run did not end within the deadline";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << run.err();
    EXPECT_EQ(mode_of(output), 0666u);
    EXPECT_EQ(dir.listing(), (Names{"big.png", "encoded big.png"}));
  }
}

// ---- Out of memory -----------------------------------------------------------------------------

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
    chunkveil_testing::expect_out_of_memory_message(message, std::size_t{1} << 20);
    EXPECT_EQ(dir.listing(), before);
    EXPECT_FALSE(fs::exists("/dev/encoded zero"));

    // The reveal ends as on any failure: its name and the message, exit status 1.
    const ProcessResult refused =
        chunkveil_testing::run_process(kReveal, {c.input}, dir.path(), reveal_limited);
    EXPECT_EQ(refused.exit_code, 1) << refused.err;
    EXPECT_EQ(refused.out, "");
    chunkveil_testing::expect_out_of_memory_stop(refused.err, "chunkveil-reveal",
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

TEST(DeviceOutput, RestoreWritesToNul) {
  TempDir dir;
  chunkveil_testing::write_file(dir.path() / "cat.png", chunkveil_testing::small_png());
  expect_silent_success(chunkveil_testing::run_process(kCommand, {"cat.png", kFlag}, dir.path()));
  expect_silent_success(
      chunkveil_testing::run_process(kReveal, {"--restore", "encoded cat.png", "NUL"}, dir.path()));
  EXPECT_EQ(dir.listing(), (Names{"cat.png", "encoded cat.png"}));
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
