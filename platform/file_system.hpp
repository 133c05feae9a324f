// The operating system's file primitives under read_whole_file and replace_file (file.cpp). Each
// system's file_<system>.cpp defines them; the algorithms that use them are written once in
// file.cpp. Internal to the platform library. Paths are UTF-8 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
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

// What is at the output's name before it is written.
struct ExistingOutput {
  enum class Kind {
    // Nothing: a new file takes the name.
    Nothing,
    // An entry that the new file replaces by name, like a missing file: a symbolic link (whatever
    // it points to) or another special entry.
    Entry,
    // A regular file that this process may write, open for writing in `file` (nothing changed in
    // it).
    Regular,
    // What is neither a regular file nor a folder, also through symbolic links: a device
    // (/dev/null, a terminal), a FIFO. Open for writing in `file` (nothing changed in it), to be
    // written directly: it has no content to replace.
    Device,
  };
  Kind kind = Kind::Nothing;
  File file;
  // Regular: whether the file is the user's own, so that the new file gets its properties (owner,
  // group, mode; Windows: attributes and security descriptor) and it may be written in place. It
  // is when it has no other hard link and (POSIX) belongs to the user running the process or to
  // the owner of its folder (who may replace it anyway). A file another user planted in a shared
  // folder is not: it is replaced like a missing file, by a file of the process's own.
  bool owned = false;
  // Regular: false when the folder's sticky bit keeps this process from replacing the file: the
  // folder and the file belong to other users, and the process is not privileged (POSIX).
  bool replaceable = true;
};

// What is at the output's name. A symbolic link is a Device when what it names is one, else an
// Entry. With `open_regular` false, a regular file or a folder is an Entry, not opened (for a
// caller that refuses it anyway). Refused with the system's error when it is a folder
// (IsADirectory), a regular file or a device this process may not write (PermissionDenied, ...),
// or a FIFO that no process reads (POSIX: ENXIO, "No such device or address"): the open does not
// wait for a reader.
[[nodiscard]] Result<ExistingOutput> open_existing_output(const std::string& path,
                                                          bool open_regular);

// A new file in `folder` ("" is the working folder; else it ends with a separator) that has no
// name yet and is gone when closed unless named (Linux: O_TMPFILE), with mode 0600 until it gets
// its final mode. std::nullopt where the system
// or the file system offers no such file, and where the test switch CHUNKVEIL_NO_TMPFILE=1 is set
// in the environment (so that tests can run the named temporary file's path): the caller then
// names one itself.
[[nodiscard]] Result<std::optional<File>> create_unnamed(const std::string& folder);

// Gives an unnamed file from create_unnamed the name `name`; AlreadyExists when it is taken.
[[nodiscard]] Result<void> give_name(const File& file, const std::string& name);

// Creates the new file `name` for writing, readable by this process's user alone (POSIX mode
// 0600) until it gets its final mode; AlreadyExists when the name is taken, also by a symbolic
// link. On Windows the
// file is marked for deletion, so that the system removes it if the process dies before
// keep_when_closed.
[[nodiscard]] Result<File> create_named(const std::string& name);

// Makes a file from create_named outlive its closing (Windows: clears the delete mark).
[[nodiscard]] Result<void> keep_when_closed(const File& file);

// Gives the new file `to` what the user set on the `from` it replaces: POSIX its permission bits,
// and its owner and group where this process may set them (a failure to set those is ignored).
// Windows: nothing here; move_over keeps attributes and security descriptor.
[[nodiscard]] Result<void> copy_owner_and_mode(const File& from, const File& to);

// Gives the new file the mode that a file created now would get: 0666 less the umask (POSIX);
// nothing on Windows.
[[nodiscard]] Result<void> give_new_file_mode(const File& file);

// Empties `file` and writes from its start again.
[[nodiscard]] Result<void> truncate(const File& file);

// How move_over treats what is at its destination.
enum class Destination {
  // Nothing may be there: AlreadyExists when something is, and it is left as it is.
  MustBeFree,
  // Whatever is there is replaced.
  Replace,
  // The user's own regular file is there, whose properties are kept (Windows: ReplaceFileW;
  // POSIX: copy_owner_and_mode did that).
  ReplaceKeeping,
};

// Renames `from` to `to` in one step.
[[nodiscard]] Result<void> move_over(const std::string& from, const std::string& to,
                                     Destination destination);

// What tells one file from every other: its device and file number (POSIX), or its volume's
// serial number and file index (Windows).
struct FileId {
  std::uint64_t device;
  std::uint64_t number;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// The identity of the file that `path` names, links followed; std::nullopt when it names nothing
// (NotFound, and POSIX ENOTDIR).
[[nodiscard]] Result<std::optional<FileId>> file_id(const std::string& path);

// Removes the file `name`, quietly.
void remove_file(const std::string& name) noexcept;

// While a SignalWatch lives (POSIX; nothing on Windows, where create_named's delete mark does
// this): every signal whose default action ends the process and that may come from outside (all
// but the faults: SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2,
// SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT and the real-time signals) first
// removes the file named by remove_on_signal, if any, then ends the process by that signal as it
// would have. Signals the process ignores stay ignored. The SIGXFSZ that the system sends for a
// write past the file-size limit (RLIMIT_FSIZE) is not acted upon, so that the write fails with
// EFBIG (StorageFull) instead. The dispositions are restored when it goes away. One at a time.
class SignalWatch {
 public:
  SignalWatch() noexcept;
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;
};

// Names the file that a signal removes under a SignalWatch; null for none. `name` must live until
// remove_on_signal(nullptr).
void remove_on_signal(const char* name) noexcept;

}  // namespace chunkveil::file_system
