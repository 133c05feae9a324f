// The file primitives of file_system.hpp on POSIX systems (Linux).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include "platform/file.hpp"
#include "platform/file_system.hpp"

namespace chunkveil {

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

namespace file_system {
namespace {

ErrorKind kind_of(int error) {
  switch (error) {
    case ENOENT:
      return ErrorKind::NotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return ErrorKind::PermissionDenied;
    case EEXIST:
      return ErrorKind::AlreadyExists;
    case EISDIR:
      return ErrorKind::IsADirectory;
    case ENOTDIR:
      return ErrorKind::NotADirectory;
    case ENOSPC:
    case EDQUOT:
      return ErrorKind::StorageFull;
    case ENAMETOOLONG:
    case EINVAL:
      return ErrorKind::InvalidInput;
    case ENOMEM:
      return ErrorKind::OutOfMemory;
    default:
      return ErrorKind::Other;
  }
}

OsError failure(int error) {
  return OsError{kind_of(error), error};
}

std::unexpected<OsError> last_failure() {
  return std::unexpected(failure(errno));
}

// The folder part of a path as a name that open() takes: "" is the working folder.
std::string folder_name(const std::string& folder) {
  return folder.empty() ? std::string(".") : folder;
}

// The name of the file that remove_on_signal removes, and the dispositions it replaced.
std::atomic<const char*> g_remove_on_signal{nullptr};
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_saved[std::size(kCleanupSignals)];

extern "C" void remove_and_end(int signal_number) {
  // Only async-signal-safe calls: unlink, sigaction, raise.
  if (const char* name = g_remove_on_signal.exchange(nullptr))
    ::unlink(name);
  for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i) {
    if (kCleanupSignals[i] == signal_number)
      ::sigaction(signal_number, &g_saved[i], nullptr);
  }
  ::raise(signal_number);
}

}  // namespace

File::File() noexcept : native_(-1) {}

File::File(File&& other) noexcept : native_(std::exchange(other.native_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (native_ >= 0)
      ::close(native_);
    native_ = std::exchange(other.native_, -1);
  }
  return *this;
}

File::~File() {
  if (native_ >= 0)
    ::close(native_);
}

bool File::is_open() const noexcept {
  return native_ >= 0;
}

Result<void> File::close() noexcept {
  const int result = ::close(std::exchange(native_, -1));
  if (result != 0)
    return last_failure();
  return {};
}

Result<File> open_standard_input() {
  File file(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0));
  if (!file.is_open())
    return last_failure();
  return file;
}

Result<bool> create_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0)
    return true;
  const int error = errno;
  struct stat info {};
  if (error == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    return false;
  return std::unexpected(failure(error));
}

Result<File> open_for_reading(const std::string& path) {
  File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.is_open())
    return last_failure();
  struct stat info {};
  if (::fstat(file.native(), &info) != 0)
    return last_failure();
  if (S_ISDIR(info.st_mode))
    return std::unexpected(failure(EISDIR));
  return file;
}

Result<std::uint64_t> size_of(const File& file) {
  struct stat info {};
  if (::fstat(file.native(), &info) != 0)
    return last_failure();
  return info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

Result<std::size_t> read_some(const File& file, std::span<std::uint8_t> into) {
  for (;;) {
    const ssize_t got = ::read(file.native(), into.data(), into.size());
    if (got >= 0)
      return static_cast<std::size_t>(got);
    if (errno != EINTR)
      return last_failure();
  }
}

Result<std::size_t> write_some(const File& file, std::span<const std::uint8_t> bytes) {
  // One write may take less than asked (at most 0x7FFFF000 bytes on Linux).
  for (;;) {
    const ssize_t put = ::write(file.native(), bytes.data(), bytes.size());
    if (put >= 0)
      return static_cast<std::size_t>(put);
    if (errno != EINTR)
      return last_failure();
  }
}

Result<File> open_existing_output(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0)
    return errno == ENOENT ? Result<File>{} : last_failure();
  if (S_ISDIR(info.st_mode))
    return std::unexpected(failure(EISDIR));
  if (!S_ISREG(info.st_mode))
    return File();
  // Opening for writing is the system's own check of the user's right to write the file (mode,
  // access control lists, read-only mounts); it changes nothing in the file. O_NOFOLLOW and
  // O_NONBLOCK: a link or a pipe put in the file's place meanwhile is neither followed nor
  // waited for.
  File file(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.is_open())
    return errno == ENOENT || errno == ELOOP || errno == ENXIO ? Result<File>{} : last_failure();
  if (::fstat(file.native(), &info) != 0)
    return last_failure();
  if (!S_ISREG(info.st_mode))
    return File();
  return file;
}

Result<File> create_unnamed(const std::string& folder) {
#ifdef O_TMPFILE
  // Mode 0666 less the umask, as for any new file (open(2)).
  File file(::open(folder_name(folder).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (file.is_open())
    return file;
  // File systems without O_TMPFILE refuse it with EOPNOTSUPP; kernels before 3.11 take it for
  // O_DIRECTORY and refuse a folder opened for writing with EISDIR.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
    return last_failure();
#endif
  (void)folder;
  return File();
}

Result<void> give_name(const File& file, const std::string& name) {
  // linkat(2): an O_TMPFILE file gets a name through its /proc/self/fd link, or by AT_EMPTY_PATH
  // where /proc is missing (which needs CAP_DAC_READ_SEARCH).
  const std::string proc = "/proc/self/fd/" + std::to_string(file.native());
  if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
    return {};
  if (errno != ENOENT)
    return last_failure();
  if (::linkat(file.native(), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)
    return {};
  return last_failure();
}

Result<File> create_named(const std::string& name) {
  File file(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!file.is_open())
    return last_failure();
  return file;
}

Result<void> keep_when_closed(const File&) {
  return {};
}

Result<void> copy_owner_and_mode(const File& from, const File& to) {
  struct stat info {};
  if (::fstat(from.native(), &info) != 0)
    return last_failure();
  // Owner first: changing it clears the set-user-ID and set-group-ID bits, which the mode
  // then sets again. Only a privileged process may give a file away; others keep theirs.
  [[maybe_unused]] const int given = ::fchown(to.native(), info.st_uid, info.st_gid);
  if (::fchmod(to.native(), info.st_mode & 07777) != 0)
    return last_failure();
  return {};
}

Result<void> truncate(const File& file) {
  if (::ftruncate(file.native(), 0) != 0 || ::lseek(file.native(), 0, SEEK_SET) != 0)
    return last_failure();
  return {};
}

Result<void> move_over(const std::string& from, const std::string& to, bool) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    return last_failure();
  return {};
}

void remove_file(const std::string& name) noexcept {
  ::unlink(name.c_str());
}

void remove_on_signal(const char* name) noexcept {
  if (name != nullptr) {
    struct sigaction action {};
    action.sa_handler = remove_and_end;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : kCleanupSignals)
      sigaddset(&action.sa_mask, signal_number);
    g_remove_on_signal.store(name);
    for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i) {
      ::sigaction(kCleanupSignals[i], &action, &g_saved[i]);
      // A signal the process ignores (SIGHUP under nohup) stays ignored.
      if (g_saved[i].sa_handler == SIG_IGN)
        ::sigaction(kCleanupSignals[i], &g_saved[i], nullptr);
    }
  } else {
    for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i)
      ::sigaction(kCleanupSignals[i], &g_saved[i], nullptr);
    g_remove_on_signal.store(nullptr);
  }
}

}  // namespace file_system
}  // namespace chunkveil
