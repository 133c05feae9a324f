// The process's command-line arguments, taken front to back and converted to UTF-8 text one at
// a time, when taken: an argument that is never taken is never examined.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "common/io_error.hpp"

namespace chunkveil {

#ifdef _WIN32
using NativeArg = wchar_t*;
#else
using NativeArg = char*;
#endif

// One argument as UTF-8 text; nothing when it is not valid UTF-8 (POSIX) or holds an unpaired
// surrogate (Windows). Each platform's arguments_*.cpp defines it.
[[nodiscard]] std::optional<std::string> native_argument_text(const NativeArg arg);

class Arguments {
 public:
  // Borrows the list that main (POSIX) or wmain (Windows) received; it must outlive this object.
  Arguments(int argc, NativeArg* argv) noexcept : argc_(argc), argv_(argv) {}

  // The next argument as UTF-8 text; nothing when the list is exhausted; an InvalidData error
  // "Argument <n> is not valid Unicode" (n counted from 0, the program name) when the argument
  // is not valid UTF-8 (POSIX) or holds an unpaired surrogate (Windows).
  [[nodiscard]] std::expected<std::optional<std::string>, IoError> next();

 private:
  int argc_;
  NativeArg* argv_;
  int taken_ = 0;
};

}  // namespace chunkveil
