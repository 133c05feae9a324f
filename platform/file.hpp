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
// The bytes go to a new temporary file in the same folder; once every byte has been handed to the
// system and the file is closed without error, it is renamed over `path`: readers see the old
// content or the new one, never a part, and a failure leaves an existing file as it was. On
// failure the temporary file is removed and the error carries the system's kind and a text naming
// `path`. Like cp, it does not wait for the storage itself (no fsync): ext4 with its default
// options (auto_da_alloc, data=ordered) writes the data of a file renamed over another before the
// rename, so a power loss leaves the old content or the new one; other file systems may lose the
// new output to a power loss right after a run.
[[nodiscard]] std::expected<void, IoError> replace_file(const std::string& path,
                                                        std::span<const std::uint8_t> bytes);

// How every file error's text ends: the system's text for `code`, then " (os error <code>)", as in
// "No such file or directory (os error 2)". `code` is an errno value on POSIX and a Win32 error
// code (GetLastError) on Windows.
[[nodiscard]] std::string os_error_text(int code);

}  // namespace chunkveil
