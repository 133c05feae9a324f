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
// A file that holds more than `limit` bytes (a file whose size says so, or a device or pipe that
// gives more) is refused as InvalidInput, after at most `limit` + 1 bytes have been read:
//   Could not read "/dev/zero": Larger than the limit of 2148532224 bytes
[[nodiscard]] std::expected<ByteBuffer, IoError> read_whole_file(const std::string& path,
                                                                 std::uint64_t limit = UINT64_MAX);

// Everything the process's standard input holds, read to its end, in memory of the default memory
// resource. Errors carry the system's kind and "Could not read standard input: <reason>".
[[nodiscard]] std::expected<ByteBuffer, IoError> read_standard_input();

// Makes the folder `path` (one level: its parent must exist). Returns true when it was made, false
// when a folder is there already. Errors carry the system's kind and a text naming `path`:
//   Could not create folder "out": No such file or directory (os error 2)
// and anything other than a folder at `path` is refused as AlreadyExists.
[[nodiscard]] std::expected<bool, IoError> make_folder(const std::string& path);

// Makes `bytes` the whole content of the file at `path`, creating it or replacing an existing one.
// The rules are written out for users in docs/output-rules.md.
//
// The bytes go to a new file in the same folder that has no name while it is written (Linux
// O_TMPFILE), or, where the file system offers no such file, to a temporary file
// ".chunkveil-<random>.tmp" (created anew, never through a link). On Windows the system removes
// that file if the process dies (a delete mark, cleared just before the rename); on POSIX every
// signal whose default action ends the process (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE,
// SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, ..., the real-time signals)
// removes it first, then ends the process by that signal as it would have. The new file is
// readable by this user alone (mode 0600) until every byte is in it; it then gets its final mode
// and owner and is renamed over `path`: readers see the old content or the new one, never a part,
// and a failure leaves an existing file as it was and no file behind. A file-size limit
// (RLIMIT_FSIZE) is such a failure, StorageFull "File too large (os error 27)", not an end by
// SIGXFSZ.
//
// What is kept and what is refused:
//   - A new file gets the system's default permissions (POSIX: 0666 less the umask).
//   - An existing regular file that is the user's own keeps what the user set on it: its
//     permission bits (with the set-user-ID, set-group-ID and sticky bits), and its owner and
//     group where this process may set them (POSIX); its attributes and security descriptor
//     (Windows, ReplaceFileW). As a rename, it gets a new identity. It is the user's own when it
//     has one hard link and (POSIX) belongs to the user running the process or to the owner of
//     its folder. Any other regular file (another user's in a shared folder, a hard link) is
//     replaced like a missing file, by a new file of this user's with a new file's mode, and never
//     written into; in a folder with the sticky bit that the user may not replace it in, it is
//     refused (PermissionDenied, "Another user's file, in a shared folder where only its owner
//     may replace it (sticky bit)").
//   - An existing file that this process may not write is refused with the system's error
//     (PermissionDenied), and left untouched. A folder at `path` is refused as IsADirectory.
//   - A symbolic link at `path` to a regular file, a folder or nothing is replaced by the new
//     file; what it points to is left as it is.
//   - An output that is neither a regular file nor a folder, also through symbolic links (a
//     device such as /dev/null, a terminal, a FIFO), is opened and written directly: no temporary
//     file, no rename. A FIFO that no process reads is refused at once with the system's error
//     (POSIX: "No such device or address (os error 6)") instead of waiting for a reader.
//   - When the folder takes no new file (PermissionDenied) but the user's own existing file may
//     be written, the file is truncated and written in place, as a plain write would. Only then
//     can a failure or an interruption leave a partial file.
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
// With `existing` Refuse, anything already at `path` (a file, a link, a folder) is refused as
// AlreadyExists ("Could not write "<path>": File exists (os error 17)"; Windows: "The file
// exists. (os error 80)") and left untouched, also when it appears while the output is written;
// only an output that is neither a regular file nor a folder (a device, a FIFO) is written as
// asked. The caller says how to overrule that (a --force option).
enum class Existing { Replace, Refuse };
struct OutputOptions {
  Existing existing = Existing::Replace;
};
[[nodiscard]] std::expected<void, IoError> replace_file(const std::string& path,
                                                        std::span<const std::uint8_t> bytes,
                                                        const OutputOptions& options = {});
// The same, for the bytes of `pieces` one after another: an output made of parts of buffers that
// are already in memory is written without a copy of it.
[[nodiscard]] std::expected<void, IoError> replace_file(
    const std::string& path, std::span<const std::span<const std::uint8_t>> pieces,
    const OutputOptions& options = {});

// Whether anything is at `path` (a file, a link, also one that points nowhere, a folder, a
// device): what replace_file with Existing::Refuse refuses, but for devices, FIFOs and
// terminals, which replace_file writes directly and this counts as taken.
[[nodiscard]] bool is_taken(const std::string& path);

// Fails with replace_file's AlreadyExists error for `path` when an entry that replace_file with
// Existing::Refuse refuses stands there now: a regular file, a folder, or a link to one of them or
// to nothing. Opens nothing, so that a FIFO's reader sees no end of file: a device, a FIFO or a
// terminal passes, as does a name whose kind cannot be read, and the write decides on them.
[[nodiscard]] std::expected<void, IoError> check_no_entry(const std::string& path);

// Whether `a` and `b` name one existing file, also through links (the same device and file
// number; Windows: the same volume and file index). False when either names nothing. Errors other
// than a missing file carry the system's kind and "Could not read "<a or b>": <reason>".
[[nodiscard]] std::expected<bool, IoError> same_file(const std::string& a, const std::string& b);

// How every file error's text ends: the system's text for `code`, then " (os error <code>)", as in
// "No such file or directory (os error 2)". `code` is an errno value on POSIX and a Win32 error
// code (GetLastError) on Windows.
[[nodiscard]] std::string os_error_text(int code);

}  // namespace chunkveil
