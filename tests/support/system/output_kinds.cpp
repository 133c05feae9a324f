#include "tests/support/system/output_kinds.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace chunkveil_testing {
namespace {

// Both ends of the channel: the child writes into `write_end`, the test reads `read_end`.
struct Channel {
  int read_end = -1;
  int write_end = -1;
};

Channel open_channel(OutputKind kind) {
  Channel channel;
  if (kind == OutputKind::Pipe) {
    int ends[2];
    if (pipe(ends) == 0)
      channel = {ends[0], ends[1]};
    return channel;
  }
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0)
    return channel;
  const char* name = nullptr;
  if (grantpt(master) != 0 || unlockpt(master) != 0 || (name = ptsname(master)) == nullptr) {
    close(master);
    return channel;
  }
  const int slave = open(name, O_RDWR | O_NOCTTY);
  termios settings{};
  if (slave < 0 || tcgetattr(slave, &settings) != 0) {
    close(master);
    return channel;
  }
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tcsetattr(slave, TCSANOW, &settings);
  return {master, slave};
}

}  // namespace

ProcessResult run_process_with_output(const std::filesystem::path& program,
                                      const std::vector<std::string>& args,
                                      const std::filesystem::path& cwd, OutputKind kind) {
  ProcessResult result;
  const Channel channel = open_channel(kind);
  if (channel.read_end < 0 || channel.write_end < 0) {
    ADD_FAILURE() << "cannot open a " << (kind == OutputKind::Pipe ? "pipe" : "pseudo-terminal");
    return result;
  }
  TempDir capture;
  const auto err_path = capture.path() / "stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || err < 0 || dup2(in, 0) < 0 || dup2(channel.write_end, 1) < 0 ||
        dup2(err, 2) < 0 || close(channel.read_end) != 0 || chdir(cwd.c_str()) != 0)
      _exit(127);
    std::vector<std::string> copies = args;
    copies.insert(copies.begin(), program.string());
    std::vector<char*> argv;
    for (auto& arg : copies)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(channel.write_end);
  // Until the child's end is closed: end of file on a pipe, EIO on a pseudo-terminal.
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(channel.read_end, buffer, sizeof buffer);
    if (got > 0)
      result.out.append(buffer, static_cast<std::size_t>(got));
    else if (got == 0 || errno != EINTR)
      break;
  }
  close(channel.read_end);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) {
    ADD_FAILURE() << "cannot run " << program;
    return result;
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.err = read_file_text(err_path);
  return result;
}

}  // namespace chunkveil_testing
