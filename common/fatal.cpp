#include "common/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace chunkveil {
namespace {

// The process's first thread is "main"; chunkveil starts no other, but a library user might.
const std::thread::id kMainThread = std::this_thread::get_id();

std::string_view thread_name() {
  return std::this_thread::get_id() == kMainThread ? "main" : "<unnamed>";
}

void write_to_stderr(std::string_view diagnostic) {
#ifdef _WIN32
  // The diagnostic's bytes are the same as on POSIX: line feeds, not CR LF.
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  std::fwrite(diagnostic.data(), 1, diagnostic.size(), stderr);
  std::fflush(stderr);
}

FatalWriter fatal_writer = write_to_stderr;

}  // namespace

void set_fatal_writer(FatalWriter writer) noexcept {
  fatal_writer = writer;
}

void fatal_stop(std::string_view message, std::source_location where) {
  fatal_stop(message, {}, where);
}

void fatal_stop(std::string_view message, std::string_view note, std::source_location where) {
  std::string text = "chunkveil: thread '";
  text += thread_name();
  text += "' stopped at ";
  text += where.file_name();
  text += ':';
  text += std::to_string(where.line());
  text += ':';
  text += std::to_string(where.column());
  text += ":\n";
  text += message;
  text += '\n';
  if (!note.empty()) {
    text += "note: ";
    text += note;
    text += '\n';
  }
  fatal_writer(text);
  std::exit(kFatalExitStatus);
}

std::string absent_value(std::string_view what) {
  std::string text = "A value that must be present was absent: ";
  text += what;
  return text;
}

}  // namespace chunkveil
