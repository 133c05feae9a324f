/*
 * Starts a program with its streams redirected, waits within a deadline and turns its end into a
 * ProcessResult. On POSIX, start_process forks and hands the process id and a capture folder to a
 * StartedProcess; ended() reaps the process and keeps its status, and both wait() and the
 * destructor build on that. On Windows, run_wide does the whole run in one call, and its two
 * callers differ in how they get wide arguments. Captures go to files that are read after the end,
 * so a program that prints much cannot block on a full pipe.
 */
#include "tests/support/system/process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <string_view>
#include <thread>

#include "tests/support/fatal_stop_matcher.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>

#include "platform/utf16.hpp"
#else
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace chunkveil_testing {
namespace {

// How long a killed program may take to be gone.
constexpr std::chrono::seconds kReapTime{10};

}  // namespace

#ifdef _WIN32
// In double quotes when it is empty or holds a blank or a quote;
// inside quotes, a run of backslashes is doubled before a quote and before the closing quote,
// and every quote is escaped with a backslash. Backslashes anywhere else stand for themselves.
std::wstring quote_argument(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(arg);
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // For a\"b one backslash is pending at the quote, so 2 * 1 + 1 = 3 are written: they parse
    // back to one backslash and a literal quote. Before another character the run goes out as it
    // came.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    quoted += c;
    backslashes = 0;
  }
  quoted.append(2 * backslashes, L'\\');
  quoted += L'"';
  return quoted;
}

namespace {

// `text` as UTF-16 where it is valid UTF-8; every byte that is not part of a valid sequence
// becomes the unpaired surrogate U+DC00 + byte, so that a test's invalid UTF-8 argument reaches
// the program as an argument that is not valid Unicode, as on POSIX.
std::wstring escaped_wide(std::string_view text) {
  std::wstring wide;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // Only a guess from the lead byte. A stray continuation byte such as 0x80 gets length 2 here
    // and is then refused by the conversion.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const auto piece = chunkveil::utf8_to_utf16<wchar_t>(text.substr(i, length));
    if (piece && length <= text.size() - i) {
      wide += *piece;
      i += length;
    } else {
      // Byte 0xFF becomes 0xDC00 + 0xFF = U+DCFF. Only this one byte is consumed, so valid text
      // right after it is still decoded: C3 41 gives U+DCC3 and then A.
      wide += static_cast<wchar_t>(0xDC00 + lead);
      ++i;
    }
  }
  return wide;
}

// An inheritable handle for the child's standard input or output.
HANDLE inheritable(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  // The TRUE makes the handle inheritable; without it the child could not use the handle numbers
  // put into STARTUPINFOW.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// run_process_wide with standard input read from `input` (the NUL device when empty).
ProcessResult run_wide(const std::filesystem::path& program, const std::vector<std::wstring>& args,
                       const std::filesystem::path& cwd, std::chrono::seconds deadline,
                       const std::filesystem::path& input) {
  TempDir capture;
  const auto out_path = capture.path() / "stdout";
  const auto err_path = capture.path() / "stderr";
  // An absolute path names the same program whatever folder the child is given as its own.
  const std::filesystem::path exe = std::filesystem::absolute(program);
  std::wstring command_line = quote_argument(exe.native());
  for (const std::wstring& arg : args)
    command_line += L' ' + quote_argument(arg);

  ProcessResult result;
  const HANDLE in = inheritable(input.empty() ? std::filesystem::path(L"NUL") : input, GENERIC_READ,
                                OPEN_EXISTING);
  const HANDLE out = inheritable(out_path, GENERIC_WRITE, CREATE_ALWAYS);
  const HANDLE err = inheritable(err_path, GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION child{};
  // The && chain starts nothing unless all three handles opened. CreateProcessW may write to its
  // command line, hence the mutable data().
  const bool started = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE &&
                       err != INVALID_HANDLE_VALUE &&
                       CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, cwd.c_str(), &startup, &child);
  // The child has inherited its own copies, so this process closes its handles whether or not the
  // start worked.
  for (const HANDLE handle : {in, out, err}) {
    if (handle != INVALID_HANDLE_VALUE)
      CloseHandle(handle);
  }
  if (!started) {
    ADD_FAILURE() << "cannot run " << program << " (Windows error " << GetLastError() << ")";
    return result;
  }
  DWORD code = 0;
  const auto limit = static_cast<DWORD>(std::chrono::milliseconds(deadline).count());
  if (WaitForSingleObject(child.hProcess, limit) != WAIT_OBJECT_0) {
    ADD_FAILURE() << program.filename().string() << " did not end within " << deadline.count()
                  << " s: killed";
    // 137, the code that wait() gives on POSIX for a program ended by SIGKILL.
    TerminateProcess(child.hProcess, 128 + 9);
    WaitForSingleObject(child.hProcess, static_cast<DWORD>(kReapTime.count()));
  }
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  result.exit_code = static_cast<int>(code);
  result.out = read_file_text(out_path);
  result.err = read_file_text(err_path);
  return result;
}

}  // namespace

ProcessResult run_process(const std::filesystem::path& program,
                          const std::vector<std::string>& args, const std::filesystem::path& cwd,
                          const RunOptions& options) {
  std::vector<std::wstring> wide_args;
  for (const std::string& arg : args)
    wide_args.push_back(escaped_wide(arg));
  return run_wide(program, wide_args, cwd, options.deadline, options.stdin_file);
}

ProcessResult run_process_wide(const std::filesystem::path& program,
                               const std::vector<std::wstring>& args,
                               const std::filesystem::path& cwd, std::chrono::seconds deadline) {
  return run_wide(program, args, cwd, deadline, {});
}
#else
bool is_root() {
  return ::geteuid() == 0;
}

bool become_unprivileged() {
  if (!is_root())
    return true;
  const passwd* nobody = ::getpwnam("nobody");
  const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
  const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
  // The order matters: once setuid has given up root, the process may no longer change its groups.
  // The && stops at the first failure, so a false result can leave the change half done.
  return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
}

StartedProcess start_process(const std::filesystem::path& program,
                             const std::vector<std::string>& args, const std::filesystem::path& cwd,
                             const RunOptions& options) {
  std::error_code ec;
  auto capture =
      std::filesystem::temp_directory_path() / ("chunkveil-capture-" + std::to_string(::getpid()) +
                                                "-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directory(capture, ec);
  const auto out_path = capture / "stdout";
  const auto err_path = capture / "stderr";
  const std::string out_name =
      options.stdout_file.empty() ? out_path.string() : options.stdout_file.string();
  // execv takes pointers to mutable characters, so the arguments are copied; argv points into
  // `copies` and `name`, which must stay unchanged until the call.
  std::vector<std::string> copies = args;
  std::string name = program.string();
  std::vector<char*> argv;
  argv.push_back(name.data());
  for (auto& arg : copies)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    const int in =
        open(options.stdin_file.empty() ? "/dev/null" : options.stdin_file.c_str(), O_RDONLY);
    // A descriptor of the caller's takes precedence over stdout_file, and no capture file is
    // created for it.
    const int out = options.stdout_descriptor >= 0
                        ? options.stdout_descriptor
                        : open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = options.stderr_descriptor >= 0
                        ? options.stderr_descriptor
                        : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit ends the forked child without running the test process's exit handlers or flushing its
    // copied buffers. Codes 127, 126 and 125 separate setup or exec, user change and memory limit;
    // they reach the test as an ordinary exit code.
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
      _exit(127);
    // Comes after the opens, which thus use this process's own rights, and before chdir and execv,
    // which are checked against the rights of nobody.
    if (options.unprivileged && !become_unprivileged())
      _exit(126);
    if (options.umask >= 0)
      ::umask(static_cast<mode_t>(options.umask));
    if (options.address_space_limit != 0) {
      const rlimit limit{options.address_space_limit, options.address_space_limit};
      if (::setrlimit(RLIMIT_AS, &limit) != 0)
        _exit(125);
    }
    if (chdir(cwd.c_str()) != 0)
      _exit(127);
    execv(name.c_str(), argv.data());
    // execv returns only when it fails.
    _exit(127);
  }
  if (pid < 0)
    ADD_FAILURE() << "cannot run " << program;
  // After a failed fork the object is still made, with pid -1: ended() is then true at once and
  // wait() returns the default result with exit code -1.
  return StartedProcess(pid, program.filename().string(), capture, options.deadline);
}

StartedProcess::~StartedProcess() {
  if (!ended())
    kill_and_reap();
  std::error_code ec;
  std::filesystem::remove_all(capture_, ec);
}

bool StartedProcess::ended() {
  // A reaped id may be given to another process, so waitpid is not called again once the status is
  // kept.
  if (status_ || pid_ <= 0)
    return true;
  int status = 0;
  pid_t got = 0;
  do
    got = waitpid(pid_, &status, WNOHANG);
  while (got < 0 && errno == EINTR);
  if (got == 0)
    return false;
  // Nothing can be learned about the process any more. Setting pid_ to -1 makes later calls return
  // at once, so the failure is reported once and no signal goes to that id.
  if (got != pid_) {
    ADD_FAILURE() << "cannot wait for " << name_ << " (process " << pid_ << ")";
    pid_ = -1;
    return true;
  }
  status_ = status;
  return true;
}

bool StartedProcess::ended_by(Clock::time_point until) {
  // Looks often at first, so that a short run is not held up, then every 20 ms.
  std::chrono::milliseconds pause(1);
  // The end is checked before the time, so a program that has ended counts as ended even when
  // `until` has passed.
  while (!ended()) {
    const Clock::time_point now = Clock::now();
    if (now >= until)
      return false;
    // Pauses run 1, 2, 4, 8, 16 and then 20 ms; the last is cut to the time left, so with 5 ms to
    // go it sleeps 5.
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, until - now));
    pause = std::min(2 * pause, std::chrono::milliseconds(20));
  }
  return true;
}

// Call only after ended() or ended_by() returned false. That proves pid_ is positive and not
// reaped; kill with -1 would signal every process it may.
void StartedProcess::kill_and_reap() {
  ::kill(pid_, SIGKILL);
  if (!ended_by(Clock::now() + kReapTime))
    ADD_FAILURE() << name_ << " (process " << pid_ << ") is still there after SIGKILL";
}

ProcessResult StartedProcess::wait() {
  ProcessResult result;
  if (!ended_by(deadline_)) {
    ADD_FAILURE() << name_ << " did not end within " << allowed_.count() << " s: killed";
    kill_and_reap();
  }
  // No status means the program never started, could not be waited for or outlived the kill: exit
  // code -1 and empty texts.
  if (!status_)
    return result;
  const int status = *status_;
  // Exit status 3 gives 3; SIGKILL, signal 9, gives 128 + 9 = 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Standard output sent to a file of the caller's (RunOptions::stdout_file) has no capture.
  if (std::error_code ec; std::filesystem::exists(capture_ / "stdout", ec))
    result.out = read_file_text(capture_ / "stdout");
  // Standard error sent to a descriptor of the caller's (RunOptions::stderr_descriptor) neither.
  if (std::error_code ec; std::filesystem::exists(capture_ / "stderr", ec))
    result.err = read_file_text(capture_ / "stderr");
  return result;
}

ProcessResult run_process(const std::filesystem::path& program,
                          const std::vector<std::string>& args, const std::filesystem::path& cwd,
                          const RunOptions& options) {
  // The temporary lives until wait() has returned, so the capture folder is removed only after its
  // files were read.
  return start_process(program, args, cwd, options).wait();
}
#endif

void expect_silent_success(const ProcessResult& result) {
  // A wrong exit code prints the program's standard error, which usually says why.
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
}

void expect_fatal_stop(const ProcessResult& result, const std::string& message,
                       const std::optional<std::string>& note) {
  EXPECT_EQ(result.exit_code, 101);
  EXPECT_EQ(result.out, "");
  // Every stop of the command is made in its run sequence.
  EXPECT_TRUE(IsFatalStopAt("src/main.cpp", message, note).Matches(result.err)) << result.err;
}

}  // namespace chunkveil_testing
