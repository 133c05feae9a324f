#include <windows.h>

#include <algorithm>
#include <string_view>

#include "platform/file.hpp"
#include "platform/long_path.hpp"
#include "platform/random.hpp"
#include "platform/utf16.hpp"

namespace chunkveil {
namespace {

// Win32 error codes (winerror.h) by the kind they report.
ErrorKind kind_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return ErrorKind::NotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return ErrorKind::PermissionDenied;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return ErrorKind::AlreadyExists;
    case ERROR_DIRECTORY:
      return ErrorKind::NotADirectory;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ErrorKind::StorageFull;
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_PARAMETER:
      return ErrorKind::InvalidInput;
    default:
      return ErrorKind::Other;
  }
}

IoError os_error(ErrorKind kind, DWORD error, const char* doing, const std::string& path) {
  return IoError(
      kind, std::string(doing) + " \"" + path + "\": " + os_error_text(static_cast<int>(error)));
}

bool is_directory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The error of the last failed call on `path`. Windows refuses to open a folder as a file with
// ERROR_ACCESS_DENIED; that case is reported as IsADirectory, with the system's text.
IoError last_error(const char* doing, const std::string& path, const std::wstring& wide_path) {
  const DWORD error = GetLastError();
  const ErrorKind kind = error == ERROR_ACCESS_DENIED && is_directory(wide_path)
                             ? ErrorKind::IsADirectory
                             : kind_of(error);
  return os_error(kind, error, doing, path);
}

class Handle {
 public:
  explicit Handle(HANDLE handle) noexcept : handle_(handle) {}
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE)
      CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  [[nodiscard]] HANDLE get() const noexcept { return handle_; }
  // Closes now and reports whether the close succeeded.
  bool close() noexcept {
    const BOOL closed = CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return closed != 0;
  }

 private:
  HANDLE handle_;
};

// The largest part that one ReadFile or WriteFile call moves.
constexpr std::size_t kMaxPart = 1u << 30;

}  // namespace

std::string os_error_text(int code) {
  const auto error = static_cast<DWORD>(code);
  // The system's text in UTF-8, without the line break FormatMessageW ends it with.
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring_view text(buffer, buffer == nullptr ? 0 : length);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.remove_suffix(1);
  std::optional<std::string> utf8 = utf16_to_utf8(text);
  LocalFree(buffer);
  if (!utf8 || utf8->empty())
    utf8 = "Unknown error";
  return *utf8 + " (os error " + std::to_string(error) + ")";
}

std::expected<ByteBuffer, IoError> read_whole_file(const std::string& path) {
  constexpr const char* kDoing = "Could not read";
  const auto wide = wide_path(kDoing, path);
  if (!wide)
    return std::unexpected(wide.error());
  Handle file(CreateFileW(wide->c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE)
    return std::unexpected(last_error(kDoing, path, *wide));
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size))
    return std::unexpected(last_error(kDoing, path, *wide));

  // The size is a hint only: a file that grows or shrinks while it is read is read to its end.
  ByteBuffer bytes;
  std::size_t filled = 0;
  std::size_t capacity = size.QuadPart > 0 ? static_cast<std::size_t>(size.QuadPart) + 1 : 4096;
  for (;;) {
    if (filled == bytes.size())
      bytes.resize(filled == 0 ? capacity : bytes.size() * 2);
    const auto part = static_cast<DWORD>(std::min(bytes.size() - filled, kMaxPart));
    DWORD got = 0;
    if (!ReadFile(file.get(), bytes.data() + filled, part, &got, nullptr))
      return std::unexpected(last_error(kDoing, path, *wide));
    if (got == 0)
      break;
    filled += got;
  }
  bytes.resize(filled);
  return bytes;
}

std::expected<void, IoError> replace_file(const std::string& path,
                                          std::span<const std::uint8_t> bytes) {
  constexpr const char* kDoing = "Could not write";
  const auto wide = wide_path(kDoing, path);
  if (!wide)
    return std::unexpected(wide.error());
  // The wide path is absolute, so its folder part ends at its last separator.
  const auto folder = wide->substr(0, wide->find_last_of(L"\\/:") + 1);

  // A fresh name in the output's folder; CREATE_NEW makes sure no existing file is taken over.
  std::wstring temp;
  HANDLE handle = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 16 && handle == INVALID_HANDLE_VALUE; ++attempt) {
    temp = folder + L".chunkveil-" + std::to_wstring(random_below(UINT64_MAX)) + L".tmp";
    handle = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
      return std::unexpected(last_error(kDoing, path, *wide));
  }
  if (handle == INVALID_HANDLE_VALUE)
    return std::unexpected(os_error(ErrorKind::AlreadyExists, ERROR_FILE_EXISTS, kDoing, path));
  Handle file(handle);

  const auto fail = [&] {
    IoError error = last_error(kDoing, path, *wide);
    if (file.get() != INVALID_HANDLE_VALUE)
      file.close();
    DeleteFileW(temp.c_str());
    return std::unexpected(std::move(error));
  };
  for (std::span<const std::uint8_t> rest = bytes; !rest.empty();) {
    const auto part = static_cast<DWORD>(std::min(rest.size(), kMaxPart));
    DWORD put = 0;
    if (!WriteFile(file.get(), rest.data(), part, &put, nullptr))
      return fail();
    rest = rest.subspan(put);
  }
  if (!file.close())
    return fail();
  if (!MoveFileExW(temp.c_str(), wide->c_str(), MOVEFILE_REPLACE_EXISTING))
    return fail();
  return {};
}

}  // namespace chunkveil
