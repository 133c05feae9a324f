// Text on the standard streams. Every program's output (a flag, a listing, usage text, the
// fatal stop's diagnostic) goes out through write_standard, so that it reaches a file or pipe as
// the same UTF-8 bytes everywhere and a Windows console as the characters those bytes spell.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "common/io_error.hpp"

namespace chunkveil {

enum class StandardStream { Output, Error };

// Where a text goes: a console that takes UTF-16 characters (a Windows console, where
// GetConsoleMode succeeds on the stream's handle), or anything else, which takes bytes.
class TextSink {
 public:
  virtual ~TextSink() = default;
  [[nodiscard]] virtual bool is_console() const = 0;
  // Each writes all of `text` or returns false.
  [[nodiscard]] virtual bool write_bytes(std::string_view text) = 0;
  [[nodiscard]] virtual bool write_console(std::u16string_view text) = 0;
};

// Writes the UTF-8 `text` to `sink`: to a console as UTF-16 (utf8_to_utf16), to anything else as
// the bytes of `text`, unchanged (no line feed becomes CR LF). Errors: InvalidData "Text for the
// console is not valid UTF-8" when `text` must go to a console and is not valid UTF-8 (nothing is
// written then); Other "Could not write to <name>" when the sink refuses, with `name` naming it.
[[nodiscard]] std::expected<void, IoError> write_text(TextSink& sink, std::string_view text,
                                                      std::string_view name);

// The process's standard output or standard error as a sink; it lives as long as the process.
[[nodiscard]] TextSink& standard_sink(StandardStream stream);

// Writes `text` to the process's standard output or standard error, as write_text does, with the
// name "standard output" or "standard error". A byte write is flushed before this returns. A pipe
// whose reader has gone is a failed write like any other: on POSIX the SIGPIPE it raises is held
// back and taken back (a SIGPIPE from another process still ends the process); on Windows such a
// write fails already.
[[nodiscard]] std::expected<void, IoError> write_standard(StandardStream stream,
                                                          std::string_view text);

// Whether `stream` shows its text to a person: a terminal (isatty) on POSIX, a console on
// Windows. Text that came from someone else's file must be made harmless before it goes there.
[[nodiscard]] bool is_terminal(StandardStream stream);

// `outside`, a text from outside the program (a file name, an argument, a flag), as it may go to
// `stream`: terminal_text's escaped form (common/terminal_text.hpp) when `stream` is a terminal,
// the exact bytes otherwise.
[[nodiscard]] std::string shown(std::string_view outside, StandardStream stream);

// shown(outside, stream) in double quotes, as the messages quote file names.
[[nodiscard]] std::string shown_quoted(std::string_view outside, StandardStream stream);

// `error` with the name `name` in its message, quoted as the file layer quotes it ("<name>"),
// shown for standard error as `shown` does.
[[nodiscard]] IoError shown_naming(IoError error, std::string_view name);

// For set_fatal_writer (common/fatal.hpp): writes the diagnostic to standard error with
// write_standard. A failure to write it is ignored, as the run ends anyway.
void write_fatal_diagnostic(std::string_view text);

}  // namespace chunkveil
