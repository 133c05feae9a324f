#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/console.hpp"

namespace chunkveil {
namespace {

// Writes all of `text` to `file` and flushes it, with SIGPIPE held back meanwhile: a pipe whose
// reader has gone makes the write fail (EPIPE) instead of ending the process, and the SIGPIPE
// that write raised is taken back. A SIGPIPE that another process sends still ends the process,
// as the signal's default action does (the programs are single-threaded: sigprocmask serves).
bool write_without_sigpipe(std::FILE* file, std::string_view text) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &pipe_only, &previous);
  sigset_t pending;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  errno = 0;
  const bool written =
      std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
  if (!written && errno == EPIPE && !was_pending) {
    const timespec no_wait{};
    (void)sigtimedwait(&pipe_only, nullptr, &no_wait);
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return written;
}

// A POSIX stream takes bytes; a terminal's own character set is its business.
class StdioSink final : public TextSink {
 public:
  explicit StdioSink(std::FILE* file) noexcept : file_(file) {}
  [[nodiscard]] bool is_console() const override { return false; }
  [[nodiscard]] bool write_bytes(std::string_view text) override {
    return write_without_sigpipe(file_, text);
  }
  [[nodiscard]] bool write_console(std::u16string_view) override { return false; }

 private:
  std::FILE* file_;
};

}  // namespace

TextSink& standard_sink(StandardStream stream) {
  static StdioSink output(stdout);
  static StdioSink error(stderr);
  return stream == StandardStream::Output ? output : error;
}

bool is_terminal(StandardStream stream) {
  return isatty(stream == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

}  // namespace chunkveil
