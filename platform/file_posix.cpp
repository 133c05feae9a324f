// The file primitives of file_system.hpp on POSIX systems (Linux).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/file.hpp"
#include "platform/file_system.hpp"
#include "platform/path.hpp"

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
    case EFBIG:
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

// The test switch CHUNKVEIL_NO_TMPFILE=1 (file_system.hpp: create_unnamed).
bool named_temporary_files_only() {
  const char* value = std::getenv("CHUNKVEIL_NO_TMPFILE");
  return value != nullptr && std::string_view(value) == "1";
}

// The name of the file that remove_on_signal removes.
std::atomic<const char*> g_remove_on_signal{nullptr};

// The signals whose default action ends the process and that may come from outside while a file
// is written (signal(7)): the faults that the write itself would cause (SIGSEGV, SIGBUS, ...) are
// not among them. The real-time signals, which end the process too, are added at run time.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGABRT,  SIGPIPE, SIGALRM,
                                  SIGTERM, SIGUSR1, SIGUSR2, SIGXCPU,  SIGXFSZ, SIGVTALRM,
                                  SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};
// The dispositions that SignalWatch replaced, by signal number.
struct sigaction g_saved[NSIG];

// Calls `each(signal_number)` for every signal of kEndingSignals and every real-time signal.
template <typename Each>
void for_each_ending_signal(Each each) {
  for (const int signal_number : kEndingSignals)
    each(signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
    each(signal_number);
}

extern "C" void remove_and_end(int signal_number, siginfo_t* info, void*) {
  // The signal the system sends to a process that writes past its file-size limit (setrlimit(2),
  // RLIMIT_FSIZE: SI_USER from the process itself): the write fails with EFBIG instead.
  if (signal_number == SIGXFSZ && info != nullptr && info->si_code == SI_USER &&
      info->si_pid == ::getpid())
    return;
  // Only async-signal-safe calls: unlink, sigaction, raise. The signal is blocked here: raised
  // again, it comes once the handler returns, with the disposition it had before.
  if (const char* name = g_remove_on_signal.exchange(nullptr))
    ::unlink(name);
  ::sigaction(signal_number, &g_saved[signal_number], nullptr);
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

namespace {

// Opens the device or FIFO at `path` (links followed) for writing, without waiting for a FIFO's
// reader, and makes later writes wait as for any file. Entry when it is a regular file by then.
Result<ExistingOutput> open_device(const std::string& path) {
  ExistingOutput existing;
  existing.kind = ExistingOutput::Kind::Device;
  existing.file = File(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!existing.file.is_open())
    return last_failure();
  struct stat info {};
  const int flags = ::fcntl(existing.file.native(), F_GETFL);
  if (::fstat(existing.file.native(), &info) != 0 || flags < 0 ||
      ::fcntl(existing.file.native(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return last_failure();
  if (S_ISREG(info.st_mode)) {
    existing.file = File();
    existing.kind = ExistingOutput::Kind::Entry;
  }
  return existing;
}

bool is_device(const struct stat& info) {
  return !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode);
}

}  // namespace

Result<ExistingOutput> open_existing_output(const std::string& path, bool open_regular) {
  ExistingOutput existing;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0)
    return errno == ENOENT ? Result<ExistingOutput>(std::move(existing)) : last_failure();
  if (S_ISDIR(info.st_mode) && open_regular)
    return std::unexpected(failure(EISDIR));
  // A link is decided by what it names (stat); one to a regular file, a folder or nothing is
  // replaced itself.
  struct stat named {};
  if (is_device(info) ||
      (S_ISLNK(info.st_mode) && ::stat(path.c_str(), &named) == 0 && is_device(named)))
    return open_device(path);
  existing.kind = ExistingOutput::Kind::Entry;
  if (!S_ISREG(info.st_mode) || !open_regular)
    return existing;
  // Opening for writing is the system's own check of the user's right to write the file (mode,
  // access control lists, read-only mounts); it changes nothing in the file. O_NOFOLLOW and
  // O_NONBLOCK: a link or a pipe put in the file's place meanwhile is neither followed nor
  // waited for.
  File file(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.is_open()) {
    if (errno == ENOENT)
      existing.kind = ExistingOutput::Kind::Nothing;
    return errno == ENOENT || errno == ELOOP || errno == ENXIO
               ? Result<ExistingOutput>(std::move(existing))
               : last_failure();
  }
  if (::fstat(file.native(), &info) != 0)
    return last_failure();
  if (!S_ISREG(info.st_mode))
    return existing;
  struct stat folder {};
  if (::stat(folder_name(path.substr(0, file_name_start(path))).c_str(), &folder) != 0)
    return last_failure();
  // The rule of the kernel's fs.protected_regular: a file in a folder is its owner's or the
  // folder owner's. A sticky folder lets only them, and a privileged process, replace it
  // (rename(2), EPERM).
  const ::uid_t user = ::geteuid();
  existing.kind = ExistingOutput::Kind::Regular;
  existing.file = std::move(file);
  existing.owned = info.st_nlink == 1 && (info.st_uid == user || info.st_uid == folder.st_uid);
  existing.replaceable =
      (folder.st_mode & S_ISVTX) == 0 || user == 0 || user == info.st_uid || user == folder.st_uid;
  return existing;
}

Result<std::optional<File>> create_unnamed(const std::string& folder) {
  if (named_temporary_files_only())
    return std::nullopt;
#ifdef O_TMPFILE
  // Readable by this user alone until complete (give_new_file_mode, copy_owner_and_mode).
  File file(::open(folder_name(folder).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (file.is_open())
    return file;
  // File systems without O_TMPFILE refuse it with EOPNOTSUPP; kernels before 3.11 take it for
  // O_DIRECTORY and refuse a folder opened for writing with EISDIR.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
    return last_failure();
#else
  (void)folder;
#endif
  return std::nullopt;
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
  // Readable by this user alone until complete (give_new_file_mode, copy_owner_and_mode); never
  // through a link put at the name.
  File file(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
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

Result<void> give_new_file_mode(const File& file) {
  // The umask can only be read by setting it: the programs are single-threaded, so no file is
  // created in between.
  const ::mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(file.native(), 0666 & ~mask) != 0)
    return last_failure();
  return {};
}

Result<void> truncate(const File& file) {
  if (::ftruncate(file.native(), 0) != 0 || ::lseek(file.native(), 0, SEEK_SET) != 0)
    return last_failure();
  return {};
}

Result<void> move_over(const std::string& from, const std::string& to, Destination destination) {
  if (destination != Destination::MustBeFree) {
    if (::rename(from.c_str(), to.c_str()) != 0)
      return last_failure();
    return {};
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return {};
  // File systems without RENAME_NOREPLACE: a new hard link, which refuses a taken name too.
  if (errno != EINVAL && errno != ENOSYS)
    return last_failure();
  if (::link(from.c_str(), to.c_str()) != 0)
    return last_failure();
  ::unlink(from.c_str());
  return {};
}

Result<std::optional<FileId>> file_id(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return std::nullopt;
    return last_failure();
  }
  return FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

void remove_file(const std::string& name) noexcept {
  ::unlink(name.c_str());
}

void remove_on_signal(const char* name) noexcept {
  g_remove_on_signal.store(name);
}

SignalWatch::SignalWatch() noexcept {
  struct sigaction action {};
  action.sa_sigaction = remove_and_end;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  for_each_ending_signal([&](int signal_number) { sigaddset(&action.sa_mask, signal_number); });
  for_each_ending_signal([&](int signal_number) {
    ::sigaction(signal_number, &action, &g_saved[signal_number]);
    // A signal the process ignores (SIGHUP under nohup) stays ignored.
    if (g_saved[signal_number].sa_handler == SIG_IGN)
      ::sigaction(signal_number, &g_saved[signal_number], nullptr);
  });
}

SignalWatch::~SignalWatch() {
  for_each_ending_signal(
      [](int signal_number) { ::sigaction(signal_number, &g_saved[signal_number], nullptr); });
  g_remove_on_signal.store(nullptr);
}

}  // namespace file_system
}  // namespace chunkveil
