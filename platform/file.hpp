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

// Everything the process's standard input holds, read to its end, in memory of the default memory
// resource. Errors carry the system's kind and "Could not read standard input: <reason>".
[[nodiscard]] std::expected<ByteBuffer, IoError> read_standard_input();

// Makes the folder `path` (one level: its parent must exist). Returns true when it was made, false
// when a folder is there already. Errors carry the system's kind and a text naming `path`:
//   Could not create folder "out": No such file or directory (os error 2)
// and anything other than a folder at `path` is refused as AlreadyExists.
[[nodiscard]] std::expected<bool, IoError> make_folder(const std::string& path);

// Makes `bytes` the whole content of the file at `path`, creating it or replacing an existing one.
//
// The bytes go to a new file in the same folder that has no name while it is written (Linux
// O_TMPFILE), or, where the file system offers no such file, to a temporary file
// ".chunkveil-<random>.tmp" that is removed on failure, on SIGINT, SIGTERM and SIGHUP (POSIX) and,
// on Windows, by the system if the process dies (a delete mark, cleared just before the rename).
// Once every byte has been handed to the system and the file is closed without error, it is
// renamed over `path`: readers see the old content or the new one, never a part, and a failure
// leaves an existing file as it was and no file behind.
//
// What is kept and what is refused:
//   - A new file gets the system's default permissions (POSIX: 0666 less the umask).
//   - An existing regular file keeps what the user set on it: its permission bits, and its owner
//     and group where this process may set them (POSIX); its attributes and security descriptor
//     (Windows, ReplaceFileW). As a rename, it gets a new identity: a hard link to the old file
//     keeps the old content.
//   - An existing file that this process may not write is refused with the system's error
//     (PermissionDenied), and left untouched. A folder at `path` is refused as IsADirectory.
//   - A symbolic link at `path` is replaced by the new file; the file it points to is left as it
//     is.
//   - When the folder takes no new file (PermissionDenied) but the existing file may be written,
//     the file is truncated and written in place, as a plain write would. Only then can a failure
//     or an interruption leave a partial file.
//
// Errors carry the system's kind and a text naming `path`, as read_whole_file's do:
//   Could not write "encoded cat.png": Permission denied (os error 13)
// If the system's random generator fails while a temporary name is chosen, that error's kind and
// text follow "Could not write "<path>": " instead.
//
// Like cp, it does not wait for the storage itself (no fsync): ext4 with its default options
// (auto_da_alloc, data=ordered) writes the data of a file renamed over another before the rename,
// so a power loss leaves the old content or the new one; other file systems may lose the new
// output to a power loss right after a run.
//
// With `existing` Refuse, anything already at `path` (a file, a link, a folder, a device) is
// refused as AlreadyExists ("Could not write "<path>": File exists (os error 17)") and left
// untouched; the caller says how to overrule that (a --force option).
enum class Existing { Replace, Refuse };
struct OutputOptions {
  Existing existing = Existing::Replace;
};
[[nodiscard]] std::expected<void, IoError> replace_file(const std::string& path,
                                                        std::span<const std::uint8_t> bytes,
                                                        const OutputOptions& options = {});

// Whether anything is at `path` (a file, a link, also one that points nowhere, a folder, a
// device): what replace_file with Existing::Refuse refuses.
[[nodiscard]] bool is_taken(const std::string& path);

// Whether `a` and `b` name one existing file, also through links (the same device and file
// number; Windows: the same volume and file index). False when either names nothing. Errors other
// than a missing file carry the system's kind and "Could not read "<a or b>": <reason>".
[[nodiscard]] std::expected<bool, IoError> same_file(const std::string& a, const std::string& b);

// How every file error's text ends: the system's text for `code`, then " (os error <code>)", as in
// "No such file or directory (os error 2)". `code` is an errno value on POSIX and a Win32 error
// code (GetLastError) on Windows.
[[nodiscard]] std::string os_error_text(int code);

}  // namespace chunkveil
