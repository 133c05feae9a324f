#include "tests/support/system/output_kinds.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <utility>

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
    if (pipe2(ends, O_CLOEXEC) == 0)
      channel = {ends[0], ends[1]};
    return channel;
  }
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0)
    return channel;
  const char* name = nullptr;
  if (grantpt(master) != 0 || unlockpt(master) != 0 || (name = ptsname(master)) == nullptr) {
    close(master);
    return channel;
  }
  const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios settings{};
  if (slave < 0 || tcgetattr(slave, &settings) != 0) {
    close(master);
    return channel;
  }
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tcsetattr(slave, TCSANOW, &settings);
  return {master, slave};
}

// Appends what `fd` has to read now to `captured`, without waiting; false once the writing end
// is closed (end of file on a pipe, EIO on a pseudo-terminal) or reading fails.
bool read_available(int fd, std::string& captured) {
  char buffer[4096];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    const int n = poll(&ready, 1, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return n == 0;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0)
      captured.append(buffer, static_cast<std::size_t>(got));
    else if (got == 0 || errno != EINTR)
      return false;
  }
}

// All that `program` writes to `fd` until its writing end is closed; or until the program's
// deadline (its wait() then kills it and fails the calling test); or, once the program has
// ended, until kAfterTheEnd has passed, should another process hold the writing end open.
std::string read_until_closed(int fd, StartedProcess& program) {
  using Clock = StartedProcess::Clock;
  constexpr std::chrono::seconds kAfterTheEnd{2};
  std::string captured;
  std::optional<Clock::time_point> closing_by;
  while (read_available(fd, captured)) {
    const Clock::time_point now = Clock::now();
    if (!closing_by && program.ended())
      closing_by = now + kAfterTheEnd;
    if (now >= program.deadline() || (closing_by && now >= *closing_by))
      break;
    // Until something can be read or the writing end closes, at most 20 ms, so that the
    // program's end and the deadline are noticed.
    pollfd ready{fd, POLLIN, 0};
    poll(&ready, 1, 20);
  }
  return captured;
}

}  // namespace

ProcessResult run_process_with_output(const std::filesystem::path& program,
                                      const std::vector<std::string>& args,
                                      const std::filesystem::path& cwd, OutputKind kind,
                                      Stream stream) {
  const Channel channel = open_channel(kind);
  if (channel.read_end < 0 || channel.write_end < 0) {
    ADD_FAILURE() << "cannot open a " << (kind == OutputKind::Pipe ? "pipe" : "pseudo-terminal");
    return {};
  }
  RunOptions options;
  (stream == Stream::Output ? options.stdout_descriptor : options.stderr_descriptor) =
      channel.write_end;
  StartedProcess started = start_process(program, args, cwd, options);
  close(channel.write_end);
  std::string captured = read_until_closed(channel.read_end, started);
  close(channel.read_end);
  ProcessResult result = started.wait();
  (stream == Stream::Output ? result.out : result.err) = std::move(captured);
  return result;
}

}  // namespace chunkveil_testing
