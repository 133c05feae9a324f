// Runs a program to its end and captures what it printed: for end-to-end tests of the real
// executables.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace chunkveil_testing {

struct ProcessResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// How long a test waits for a program it started, unless RunOptions says otherwise: far more
// than any run of a test needs on a slow, busy machine, and less than the time limit of a test
// (TIMEOUT 600 s, cmake/ProjectOptions.cmake), so that a program that hangs fails its test with
// what it printed instead of holding the whole run.
inline constexpr std::chrono::seconds kProcessDeadline{240};

// How run_process starts a program beyond its arguments and folder.
struct RunOptions {
  // How long the program may run. One still running then is killed, and the test fails naming it.
  std::chrono::seconds deadline = kProcessDeadline;
  // A file that the program reads as its standard input instead of an empty one.
  std::filesystem::path stdin_file;
  // POSIX: when this process is root, the program runs as the user nobody, with nobody's group
  // and no supplementary groups, so that file permissions apply to it. Files it must reach have to
  // be accessible to others then.
  bool unprivileged = false;
  // POSIX: the program's address-space limit (RLIMIT_AS) in bytes; 0 leaves it as it is.
  std::uint64_t address_space_limit = 0;
  // POSIX: the program's file mode creation mask; -1 leaves it as it is.
  int umask = -1;
  // POSIX: a file that takes the program's standard output instead of the capture ("/dev/full").
  std::filesystem::path stdout_file;
  // POSIX: an open descriptor (a pipe's or a pseudo-terminal's end) that takes the program's
  // standard output instead of the capture; -1 for none.
  int stdout_descriptor = -1;
  // POSIX: the same for standard error; -1 for none.
  int stderr_descriptor = -1;
};

// Runs `program` with `args` (passed as they are, without a shell) in the folder `cwd`, with
// standard input empty unless options.stdin_file names a file, and waits for it, up to
// options.deadline. On Windows only the deadline and stdin_file may differ from the default
// options.
ProcessResult run_process(const std::filesystem::path& program,
                          const std::vector<std::string>& args, const std::filesystem::path& cwd,
                          const RunOptions& options = {});

#ifndef _WIN32
// Whether this process runs as root, so that RunOptions::unprivileged changes the user.
bool is_root();

// Makes this process the user nobody when it is root (see RunOptions::unprivileged); nothing
// otherwise. False when the change failed.
bool become_unprivileged();

// A running program, as run_process starts it; wait() ends with what it printed. A program still
// running when its StartedProcess is destroyed (a test that stopped early) is killed and reaped.
class StartedProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // Process `pid`, started from the program `name` just now, with `allowed` to run and its
  // output captured in the folder `capture` (removed with the object).
  StartedProcess(int pid, std::string name, std::filesystem::path capture,
                 std::chrono::seconds allowed)
      : pid_(pid),
        name_(std::move(name)),
        capture_(std::move(capture)),
        allowed_(allowed),
        deadline_(Clock::now() + allowed) {}
  StartedProcess(const StartedProcess&) = delete;
  StartedProcess& operator=(const StartedProcess&) = delete;
  ~StartedProcess();

  // The program's process id; it stays valid (the process is not reaped) until wait() or ended()
  // has seen the program end.
  [[nodiscard]] int pid() const { return pid_; }
  // When the program's time runs out (RunOptions::deadline after its start).
  [[nodiscard]] Clock::time_point deadline() const { return deadline_; }
  // Whether the program has ended, without waiting: the first call that sees the end reaps the
  // process and keeps its status for wait(). True also when it could not be started.
  bool ended();
  // Waits for the program's end, at most until the deadline: a program still running then is
  // killed (SIGKILL) and the calling test fails. A program ended by signal s reports exit code
  // 128 + s.
  ProcessResult wait();

 private:
  // Whether the program has ended by `until`, looking at once and then now and then.
  bool ended_by(Clock::time_point until);
  // Kills the program (SIGKILL) and reaps it; a program still there after some seconds fails
  // the calling test.
  void kill_and_reap();

  int pid_;
  std::string name_;
  std::filesystem::path capture_;
  std::chrono::seconds allowed_;
  Clock::time_point deadline_;
  std::optional<int> status_;  // once reaped, as waitpid gives it
};

StartedProcess start_process(const std::filesystem::path& program,
                             const std::vector<std::string>& args, const std::filesystem::path& cwd,
                             const RunOptions& options = {});
#endif

#ifdef _WIN32
// `arg` as one argument of a command line that CommandLineToArgvW and the C runtime's parser
// split back into exactly `arg`.
std::wstring quote_argument(std::wstring_view arg);

// Runs `program` with `args` put on its wide command line as they are, quoted so that the
// program's parser splits them back unchanged: for arguments that no UTF-8 text can express,
// such as an unpaired surrogate. (run_process turns each byte of an invalid UTF-8 argument into
// the unpaired surrogate U+DC00 + byte.) A program still running after `deadline` is killed and
// the calling test fails.
ProcessResult run_process_wide(const std::filesystem::path& program,
                               const std::vector<std::wstring>& args,
                               const std::filesystem::path& cwd,
                               std::chrono::seconds deadline = kProcessDeadline);
#endif

// Expects the fatal stop of the chunkveil command: exit status 101, nothing on standard output,
// and on standard error the line "chunkveil: thread 'main' stopped at
// src/main.cpp:<line>:<column>:" then exactly `message` and a line feed, then the line
// "note: <note>" when `note` is given and not empty, nothing more when it is empty, and at most
// one note line when it is not given (the tests of the notes themselves give them).
void expect_fatal_stop(const ProcessResult& result, const std::string& message,
                       const std::optional<std::string>& note = std::nullopt);

// Expects a run that ended with exit status 0 and printed nothing, as chunkveil does on success.
void expect_silent_success(const ProcessResult& result);

}  // namespace chunkveil_testing
