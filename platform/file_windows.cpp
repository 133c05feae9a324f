// The file primitives of file_system.hpp on Windows: Win32 calls on UTF-16 paths.
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/file.hpp"
#include "platform/file_system.hpp"
#include "platform/long_path.hpp"
#include "platform/utf16.hpp"

namespace chunkveil {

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

namespace file_system {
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
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ErrorKind::OutOfMemory;
    default:
      return ErrorKind::Other;
  }
}

bool is_directory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The error of the last failed call on `path`. Windows refuses to open a folder as a file with
// ERROR_ACCESS_DENIED; that case is reported as IsADirectory, with the system's code.
std::unexpected<OsError> last_failure(const std::wstring& path) {
  const DWORD error = GetLastError();
  const ErrorKind kind =
      error == ERROR_ACCESS_DENIED && is_directory(path) ? ErrorKind::IsADirectory : kind_of(error);
  return std::unexpected(OsError{kind, static_cast<int>(error)});
}

std::unexpected<OsError> last_failure() {
  const DWORD error = GetLastError();
  return std::unexpected(OsError{kind_of(error), static_cast<int>(error)});
}

// chunkveil::wide_path (long_path.hpp: absolute, in the extended-length form) with its failure as
// the OsError of the file primitives: ERROR_INVALID_NAME when `path` is not UTF-8 or holds a zero
// character.
Result<std::wstring> native_path(const std::string& path) {
  auto wide = wide_path("", path);
  if (!wide)
    return std::unexpected(OsError{ErrorKind::InvalidInput, ERROR_INVALID_NAME});
  return std::move(*wide);
}

// The largest part that one ReadFile or WriteFile call moves.
constexpr std::size_t kMaxPart = 1u << 30;

// Sets or clears the delete mark of an open file (FileDispositionInfo of
// SetFileInformationByHandle): a marked file is removed when its last handle closes, also when
// the process dies.
bool mark_for_deletion(const File& file, bool remove) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return SetFileInformationByHandle(file.native(), FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

}  // namespace

File::File() noexcept : native_(INVALID_HANDLE_VALUE) {}

File::File(File&& other) noexcept : native_(std::exchange(other.native_, INVALID_HANDLE_VALUE)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (native_ != INVALID_HANDLE_VALUE)
      CloseHandle(native_);
    native_ = std::exchange(other.native_, INVALID_HANDLE_VALUE);
  }
  return *this;
}

File::~File() {
  if (native_ != INVALID_HANDLE_VALUE)
    CloseHandle(native_);
}

bool File::is_open() const noexcept {
  return native_ != INVALID_HANDLE_VALUE;
}

Result<void> File::close() noexcept {
  if (!CloseHandle(std::exchange(native_, INVALID_HANDLE_VALUE)))
    return last_failure();
  return {};
}

Result<File> open_standard_input() {
  HANDLE duplicate = INVALID_HANDLE_VALUE;
  const HANDLE process = GetCurrentProcess();
  if (!DuplicateHandle(process, GetStdHandle(STD_INPUT_HANDLE), process, &duplicate, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return last_failure();
  return File(duplicate);
}

Result<bool> create_folder(const std::string& path) {
  const auto wide = native_path(path);
  if (!wide)
    return std::unexpected(wide.error());
  if (CreateDirectoryW(wide->c_str(), nullptr))
    return true;
  if (GetLastError() == ERROR_ALREADY_EXISTS && is_directory(*wide))
    return false;
  return last_failure();
}

Result<File> open_for_reading(const std::string& path) {
  const auto wide = native_path(path);
  if (!wide)
    return std::unexpected(wide.error());
  File file(CreateFileW(wide->c_str(), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.is_open())
    return last_failure(*wide);
  return file;
}

Result<std::uint64_t> size_of(const File& file) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.native(), &size))
    return last_failure();
  return size.QuadPart > 0 ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}

Result<std::size_t> read_some(const File& file, std::span<std::uint8_t> into) {
  DWORD got = 0;
  if (!ReadFile(file.native(), into.data(), static_cast<DWORD>(std::min(into.size(), kMaxPart)),
                &got, nullptr)) {
    // A pipe whose writer has closed its end reports its end this way.
    if (GetLastError() == ERROR_BROKEN_PIPE)
      return 0;
    return last_failure();
  }
  return got;
}

Result<std::size_t> write_some(const File& file, std::span<const std::uint8_t> bytes) {
  DWORD put = 0;
  if (!WriteFile(file.native(), bytes.data(), static_cast<DWORD>(std::min(bytes.size(), kMaxPart)),
                 &put, nullptr))
    return last_failure();
  return put;
}

Result<ExistingOutput> open_existing_output(const std::string& path, bool open_regular) {
  const auto wide = native_path(path);
  if (!wide)
    return std::unexpected(wide.error());
  ExistingOutput existing;
  // Opening for writing is the system's own check of the right to write the file (its
  // read-only attribute, its security descriptor); it changes nothing in the file. A link is
  // opened as itself (FILE_FLAG_OPEN_REPARSE_POINT), not followed.
  File file(CreateFileW(wide->c_str(), GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.is_open()) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
      return existing;
    // Something this process may not write (a folder, a read-only file) is there.
    existing.kind = ExistingOutput::Kind::Entry;
    if (!open_regular)
      return existing;
    SetLastError(error);
    return last_failure(*wide);
  }
  // A device (NUL, a console) or a pipe is written directly.
  if (GetFileType(file.native()) != FILE_TYPE_DISK) {
    existing.kind = ExistingOutput::Kind::Device;
    existing.file = std::move(file);
    return existing;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.native(), &info))
    return last_failure();
  existing.kind = ExistingOutput::Kind::Entry;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !open_regular)
    return existing;
  // Windows files have no owner that this process keeps or checks here: a file is the user's
  // own unless another hard link shares it.
  existing.kind = ExistingOutput::Kind::Regular;
  existing.file = std::move(file);
  existing.owned = info.nNumberOfLinks == 1;
  return existing;
}

Result<std::optional<File>> create_unnamed(const std::string&) {
  return std::nullopt;
}

Result<void> give_name(const File&, const std::string&) {
  return std::unexpected(OsError{ErrorKind::Other, ERROR_NOT_SUPPORTED});
}

Result<File> create_named(const std::string& name) {
  const auto wide = native_path(name);
  if (!wide)
    return std::unexpected(wide.error());
  File file(CreateFileW(wide->c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.is_open())
    return last_failure(*wide);
  if (!mark_for_deletion(file, true)) {
    const auto failed = last_failure();
    DeleteFileW(wide->c_str());
    return failed;
  }
  return file;
}

Result<void> keep_when_closed(const File& file) {
  if (!mark_for_deletion(file, false))
    return last_failure();
  return {};
}

Result<void> copy_owner_and_mode(const File&, const File&) {
  return {};
}

Result<void> give_new_file_mode(const File&) {
  return {};
}

Result<void> truncate(const File& file) {
  if (!SetFilePointerEx(file.native(), LARGE_INTEGER{}, nullptr, FILE_BEGIN) ||
      !SetEndOfFile(file.native()))
    return last_failure();
  return {};
}

Result<void> move_over(const std::string& from, const std::string& to, Destination destination) {
  const auto wide_from = native_path(from);
  if (!wide_from)
    return std::unexpected(wide_from.error());
  const auto wide_to = native_path(to);
  if (!wide_to)
    return std::unexpected(wide_to.error());
  // ReplaceFileW gives the new file the replaced one's attributes and security descriptor.
  // MoveFileExW without MOVEFILE_REPLACE_EXISTING refuses a taken name (ERROR_ALREADY_EXISTS).
  bool moved = false;
  switch (destination) {
    case Destination::MustBeFree:
      moved = MoveFileExW(wide_from->c_str(), wide_to->c_str(), 0);
      break;
    case Destination::Replace:
      moved = MoveFileExW(wide_from->c_str(), wide_to->c_str(), MOVEFILE_REPLACE_EXISTING);
      break;
    case Destination::ReplaceKeeping:
      moved = ReplaceFileW(wide_to->c_str(), wide_from->c_str(), nullptr,
                           REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
      break;
  }
  if (!moved)
    return last_failure(*wide_to);
  return {};
}

Result<std::optional<FileId>> file_id(const std::string& path) {
  const auto wide = native_path(path);
  if (!wide)
    return std::unexpected(wide.error());
  // No access asked: only the identity is read. FILE_FLAG_BACKUP_SEMANTICS opens folders too.
  const File file(CreateFileW(wide->c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.is_open()) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
      return std::nullopt;
    SetLastError(error);
    return last_failure(*wide);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.native(), &info))
    return last_failure();
  return FileId{info.dwVolumeSerialNumber,
                (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

void remove_file(const std::string& name) noexcept {
  if (const auto wide = native_path(name))
    DeleteFileW(wide->c_str());
}

void remove_on_signal(const char*) noexcept {}

SignalWatch::SignalWatch() noexcept = default;

SignalWatch::~SignalWatch() = default;

}  // namespace file_system
}  // namespace chunkveil
