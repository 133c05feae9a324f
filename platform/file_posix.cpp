#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/path.hpp"
#include "platform/file.hpp"
#include "platform/random.hpp"

namespace chunkveil {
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
    default:
      return ErrorKind::Other;
  }
}

IoError os_error(int error, const char* doing, const std::string& path) {
  return IoError(kind_of(error), std::string(doing) + " \"" + path + "\": " + os_error_text(error));
}

class Descriptor {
 public:
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  [[nodiscard]] int get() const noexcept { return fd_; }
  // Closes now and reports close's own error (a late write failure on some file systems).
  int close() noexcept {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

}  // namespace

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::expected<ByteBuffer, IoError> read_whole_file(const std::string& path) {
  constexpr const char* kDoing = "Could not read";
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0)
    return std::unexpected(os_error(errno, kDoing, path));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0)
    return std::unexpected(os_error(errno, kDoing, path));
  if (S_ISDIR(info.st_mode))
    return std::unexpected(os_error(EISDIR, kDoing, path));

  // The size is a hint only: a file that grows or shrinks while it is read is read to its end.
  ByteBuffer bytes;
  std::size_t filled = 0;
  std::size_t capacity = info.st_size > 0 ? static_cast<std::size_t>(info.st_size) + 1 : 4096;
  for (;;) {
    if (filled == bytes.size())
      bytes.resize(filled == 0 ? capacity : bytes.size() * 2);
    const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(os_error(errno, kDoing, path));
    }
    if (got == 0)
      break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

std::expected<void, IoError> replace_file(const std::string& path,
                                          std::span<const std::uint8_t> bytes) {
  constexpr const char* kDoing = "Could not write";
  const std::string folder = path.substr(0, file_name_start(path));

  // A fresh name in the output's folder; O_EXCL makes sure no existing file is taken over.
  std::string temp;
  int fd_value = -1;
  for (int attempt = 0; attempt < 16 && fd_value < 0; ++attempt) {
    temp = folder + ".chunkveil-" + std::to_string(random_below(UINT64_MAX)) + ".tmp";
    fd_value = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_value < 0 && errno != EEXIST)
      return std::unexpected(os_error(errno, kDoing, path));
  }
  if (fd_value < 0)
    return std::unexpected(os_error(EEXIST, kDoing, path));
  Descriptor fd(fd_value);

  const auto fail = [&](int error) {
    ::unlink(temp.c_str());
    return std::unexpected(os_error(error, kDoing, path));
  };
  // One write may take less than asked (at most 0x7FFFF000 bytes on Linux); write again until
  // every byte is with the system. Errors of the write that happen late show up at close.
  for (std::span<const std::uint8_t> rest = bytes; !rest.empty();) {
    const ssize_t put = ::write(fd.get(), rest.data(), rest.size());
    if (put < 0) {
      if (errno == EINTR)
        continue;
      return fail(errno);
    }
    rest = rest.subspan(static_cast<std::size_t>(put));
  }
  if (fd.close() != 0)
    return fail(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0)
    return fail(errno);
  return {};
}

}  // namespace chunkveil
