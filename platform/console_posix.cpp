#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "platform/console.hpp"

namespace chunkveil {
namespace {

// A POSIX stream takes bytes; a terminal's own character set is its business.
class StdioSink final : public TextSink {
 public:
  explicit StdioSink(std::FILE* file) noexcept : file_(file) {}
  [[nodiscard]] bool is_console() const override { return false; }
  [[nodiscard]] bool write_bytes(std::string_view text) override {
    return std::fwrite(text.data(), 1, text.size(), file_) == text.size() &&
           std::fflush(file_) == 0;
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

void take_broken_pipe_as_write_error() noexcept {
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace chunkveil
