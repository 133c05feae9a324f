// The fatal stop: the one way chunkveil ends a run on failure.
//
// Diagnostic format, written to standard error as one block:
//
//   chunkveil: thread 'main' stopped at <file>:<line>:<column>:
//   <message>
//   note: <note>
//
// each line ended by a line feed, then the process exits with status 101. The note line, which
// says what the message concerns or what to do about it, is there only when the stop gives one.
// The message is one of
//   - a fixed text of the system's own ("Flag is required.");
//   - an error-carrying text, describe(error): "<kind name>: <error text>";
//   - an absent-value report, absent_value(what): "A value that must be present was absent:
//   <what>".
#pragma once

#include <expected>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/io_error.hpp"

namespace chunkveil {

inline constexpr int kFatalExitStatus = 101;

// Writes a whole diagnostic somewhere a person sees it. The programs install one that writes
// through the platform layer (a Windows console gets UTF-16 characters); common/ itself knows no
// console, so the one in place until then writes the bytes to stderr (binary mode on Windows).
using FatalWriter = void (*)(std::string_view diagnostic);

// Makes `writer` (which must not be null and must not return before the text is written) the one
// every later fatal_stop uses. A program calls it first thing, before anything can stop.
void set_fatal_writer(FatalWriter writer) noexcept;

// Prints the diagnostic described above for the calling thread and `where` through the fatal
// writer, then exits with status 101. Never returns. Only the command and the two library stops
// (Chunk::from_ref on an unrepresentable chunk, PngBuilder::build without chunks) call it.
[[noreturn]] void fatal_stop(std::string_view message,
                             std::source_location where = std::source_location::current());
// The same with the line "note: <note>" after the message (none when `note` is empty).
[[noreturn]] void fatal_stop(std::string_view message, std::string_view note,
                             std::source_location where = std::source_location::current());

// The text of an absent-value report naming `what`.
std::string absent_value(std::string_view what);

// Returns the value held by `result`, or makes a fatal stop with describe(error) at `where`.
template <typename T>
T value_or_stop(std::expected<T, IoError>&& result,
                std::source_location where = std::source_location::current()) {
  if (!result)
    fatal_stop(describe(result.error()), where);
  if constexpr (!std::is_void_v<T>)
    return std::move(*result);
}

// The same with the note `note` after the message of a stop.
template <typename T>
T value_or_stop(std::expected<T, IoError>&& result, std::string_view note,
                std::source_location where = std::source_location::current()) {
  if (!result)
    fatal_stop(describe(result.error()), note, where);
  if constexpr (!std::is_void_v<T>)
    return std::move(*result);
}

// Returns the value held by `value`, or makes a fatal stop with absent_value(what) at `where`.
template <typename T>
T present_or_stop(std::optional<T>&& value, std::string_view what,
                  std::source_location where = std::source_location::current()) {
  if (!value)
    fatal_stop(absent_value(what), where);
  return std::move(*value);
}

}  // namespace chunkveil
