// Runs a program to its end and captures what it printed: for end-to-end tests of the real
// executables.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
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

// How run_process starts a program beyond its arguments and folder.
struct RunOptions {
  // A file that the program reads as its standard input instead of an empty one. The one option
  // that Windows takes too.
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
// standard input empty unless `options` name a file, and waits for it. On Windows the options
// other than stdin_file must be the default ones.
ProcessResult run_process(const std::filesystem::path& program,
                          const std::vector<std::string>& args, const std::filesystem::path& cwd,
                          const RunOptions& options = {});

#ifndef _WIN32
// Whether this process runs as root, so that RunOptions::unprivileged changes the user.
bool is_root();

// Makes this process the user nobody when it is root (see RunOptions::unprivileged); nothing
// otherwise. False when the change failed.
bool become_unprivileged();

// A running program, as run_process starts it; wait() ends with what it printed.
class StartedProcess {
 public:
  StartedProcess(int pid, std::filesystem::path capture)
      : pid_(pid), capture_(std::move(capture)) {}
  StartedProcess(const StartedProcess&) = delete;
  StartedProcess& operator=(const StartedProcess&) = delete;
  ~StartedProcess();

  [[nodiscard]] int pid() const { return pid_; }
  // Waits for the program's end; a program ended by signal s reports exit code 128 + s.
  ProcessResult wait();

 private:
  int pid_;
  std::filesystem::path capture_;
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
// the unpaired surrogate U+DC00 + byte.)
ProcessResult run_process_wide(const std::filesystem::path& program,
                               const std::vector<std::wstring>& args,
                               const std::filesystem::path& cwd);
#endif

// Expects the fatal stop of the chunkveil command: exit status 101, nothing on standard output,
// and on standard error the line "chunkveil: thread 'main' stopped at
// src/main.cpp:<line>:<column>:" then exactly `message` and a line feed.
void expect_fatal_stop(const ProcessResult& result, const std::string& message);

// Expects a run that ended with exit status 0 and printed nothing, as chunkveil does on success.
void expect_silent_success(const ProcessResult& result);

}  // namespace chunkveil_testing
