// The one error record of chunkveil: what went wrong (an ErrorKind) and a message text.
// Both libraries return it inside std::expected; the command turns it into a fatal stop (and so do
// the two library calls whose failure has no error value: see common/fatal.hpp).
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace chunkveil {

enum class ErrorKind {
  // Malformed input: signature, chunk type, data length, CRC report, missing header.
  InvalidData,
  // A read past the end of a buffer (the byte cursor only).
  UnexpectedEof,
  // Kinds reported by the platform's file operations.
  NotFound,
  PermissionDenied,
  AlreadyExists,
  IsADirectory,
  NotADirectory,
  StorageFull,
  InvalidInput,
  // The system could not give the memory a buffer needs.
  OutOfMemory,
  Other,
};

// The kind's name as text, as the fatal stop prints it ("InvalidData", "NotFound", ...).
constexpr std::string_view kind_name(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::InvalidData:
      return "InvalidData";
    case ErrorKind::UnexpectedEof:
      return "UnexpectedEof";
    case ErrorKind::NotFound:
      return "NotFound";
    case ErrorKind::PermissionDenied:
      return "PermissionDenied";
    case ErrorKind::AlreadyExists:
      return "AlreadyExists";
    case ErrorKind::IsADirectory:
      return "IsADirectory";
    case ErrorKind::NotADirectory:
      return "NotADirectory";
    case ErrorKind::StorageFull:
      return "StorageFull";
    case ErrorKind::InvalidInput:
      return "InvalidInput";
    case ErrorKind::OutOfMemory:
      return "OutOfMemory";
    case ErrorKind::Other:
      return "Other";
  }
  return "Other";
}

struct IoError {
  ErrorKind kind;
  std::string message;

  IoError(ErrorKind k, std::string text) : kind(k), message(std::move(text)) {}

  friend bool operator==(const IoError&, const IoError&) = default;
};

// "<kind name>: <message>", the text of an error-carrying fatal stop.
inline std::string describe(const IoError& error) {
  std::string text(kind_name(error.kind));
  text += ": ";
  text += error.message;
  return text;
}

}  // namespace chunkveil
