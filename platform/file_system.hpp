// The operating system's file primitives under read_whole_file and replace_file (file.cpp). Each
// system's file_<system>.cpp defines them; the algorithms that use them are written once in
// file.cpp. Internal to the platform library. Paths are UTF-8 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "common/io_error.hpp"

namespace chunkveil::file_system {

// A failed system call: the kind of failure and the system's code for it (errno on POSIX, a Win32
// error code on Windows), whose text os_error_text gives.
struct OsError {
  ErrorKind kind;
  int code;
};

// The error of a file operation as read_whole_file and replace_file report it: `error`'s kind and
// "<doing> "<path>": <os_error_text(error.code)>".
[[nodiscard]] IoError file_error(const OsError& error, const char* doing, const std::string& path);

template <typename T>
using Result = std::expected<T, OsError>;

#ifdef _WIN32
using NativeFile = void*;  // a HANDLE
#else
using NativeFile = int;  // a file descriptor
#endif

// An open file, or none; closed when it goes away.
class File {
 public:
  File() noexcept;
  explicit File(NativeFile native) noexcept : native_(native) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();

  [[nodiscard]] bool is_open() const noexcept;
  [[nodiscard]] NativeFile native() const noexcept { return native_; }
  // Closes now and reports the close's own error (a late write failure on some file systems).
  Result<void> close() noexcept;

 private:
  NativeFile native_;
};

// The process's standard input, as a handle of its own (a duplicate) for reading: closing it
// leaves the standard input open.
[[nodiscard]] Result<File> open_standard_input();

// Creates the folder `path`: true when made, false when a folder is there already; AlreadyExists
// when something else is.
[[nodiscard]] Result<bool> create_folder(const std::string& path);

// Opens the file at `path` for reading. A folder is refused as IsADirectory.
[[nodiscard]] Result<File> open_for_reading(const std::string& path);

// The file's size now: a hint, since the file may change while it is read.
[[nodiscard]] Result<std::uint64_t> size_of(const File& file);

// Reads what the system gives at once into `into`, at most into.size() bytes: 0 at the end.
[[nodiscard]] Result<std::size_t> read_some(const File& file, std::span<std::uint8_t> into);

// Writes what the system takes at once of `bytes` (at least one byte unless `bytes` is empty).
[[nodiscard]] Result<std::size_t> write_some(const File& file, std::span<const std::uint8_t> bytes);

// What is at the output's name before it is replaced: an open file when it is a regular file that
// this process may write (opened for writing, nothing changed in it); no open file when there is
// nothing there, or a symbolic link or another special entry that is replaced by name like a
// missing file. Refused with the system's error when it is a folder (IsADirectory) or a file this
// process may not write (PermissionDenied, ...).
[[nodiscard]] Result<File> open_existing_output(const std::string& path);

// A new file in `folder` ("" is the working folder; else it ends with a separator) that has no
// name yet and is gone when closed unless named (Linux: O_TMPFILE). No open file (and no error)
// where the system or the file system offers no such file: the caller then names one itself.
[[nodiscard]] Result<File> create_unnamed(const std::string& folder);

// Gives an unnamed file from create_unnamed the name `name`; AlreadyExists when it is taken.
[[nodiscard]] Result<void> give_name(const File& file, const std::string& name);

// Creates the new file `name` for writing; AlreadyExists when the name is taken. On Windows the
// file is marked for deletion, so that the system removes it if the process dies before
// keep_when_closed.
[[nodiscard]] Result<File> create_named(const std::string& name);

// Makes a file from create_named outlive its closing (Windows: clears the delete mark).
[[nodiscard]] Result<void> keep_when_closed(const File& file);

// Gives the new file `to` what the user set on the `from` it replaces: POSIX its permission bits,
// and its owner and group where this process may set them (a failure to set those is ignored).
// Windows: nothing here; move_over keeps attributes and security descriptor.
[[nodiscard]] Result<void> copy_owner_and_mode(const File& from, const File& to);

// Empties `file` and writes from its start again.
[[nodiscard]] Result<void> truncate(const File& file);

// Renames `from` over `to` in one step. `replacing` tells that `to` is an existing regular file
// whose properties are kept (Windows: ReplaceFileW; POSIX: copy_owner_and_mode did that).
[[nodiscard]] Result<void> move_over(const std::string& from, const std::string& to,
                                     bool replacing);

// Removes the file `name`, quietly.
void remove_file(const std::string& name) noexcept;

// While `name` is not null, a SIGINT, SIGTERM or SIGHUP removes the file `name` before the process
// ends by that signal as it would have (POSIX; nothing on Windows, where create_named's delete mark
// does this). `name` must live until remove_on_signal(nullptr).
void remove_on_signal(const char* name) noexcept;

}  // namespace chunkveil::file_system
