// Whole-file reading and writing. Paths are UTF-8 text.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "common/byte_buffer.hpp"
#include "common/io_error.hpp"

namespace chunkveil {

// The whole content of the file at `path`, in memory of the default memory resource. Errors carry
// the operating system's kind (NotFound, PermissionDenied, IsADirectory, ...) and a text naming the
// path and the system's reason:
//   Could not read "cat.png": No such file or directory (os error 2)
[[nodiscard]] std::expected<ByteBuffer, IoError> read_whole_file(const std::string& path);

// Makes `bytes` the whole content of the file at `path`, creating it or replacing an existing one.
// The bytes go to a new temporary file in the same folder, which is flushed to the storage and
// then renamed over `path`: readers see the old content or the new one, never a part, and a
// failure leaves an existing file as it was. On failure the temporary file is removed and the
// error carries the system's kind and a text naming `path`.
[[nodiscard]] std::expected<void, IoError> replace_file(const std::string& path,
                                                        std::span<const std::uint8_t> bytes);

// How every file error's text ends: the system's text for `code`, then " (os error <code>)", as in
// "No such file or directory (os error 2)". `code` is an errno value on POSIX and a Win32 error
// code (GetLastError) on Windows.
[[nodiscard]] std::string os_error_text(int code);

}  // namespace chunkveil
