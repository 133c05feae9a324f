// Whole-file reading and the safe replace, written once over the primitives of file_system.hpp.
#include "platform/file.hpp"

#include <cerrno>
#include <filesystem>
#include <utility>

#include "platform/file_system.hpp"
#include "platform/path.hpp"
#include "platform/random.hpp"

namespace chunkveil {

IoError file_system::file_error(const OsError& error, const char* doing, const std::string& path) {
  return IoError(error.kind,
                 std::string(doing) + " \"" + path + "\": " + os_error_text(error.code));
}

namespace {

using file_system::File;
using file_system::OsError;

constexpr const char* kCouldNotRead = "Could not read";
constexpr const char* kCouldNotWrite = "Could not write";

// Hands every byte of `bytes` to the system.
file_system::Result<void> write_all(const File& file, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const auto put = file_system::write_some(file, bytes);
    if (!put)
      return std::unexpected(put.error());
    bytes = bytes.subspan(*put);
  }
  return {};
}

// A temporary file beside the output with a name of its own: removed when this goes away (or the
// process is ended by a signal meanwhile) unless it has been renamed by then.
class NamedTemp {
 public:
  NamedTemp() = default;
  NamedTemp(const NamedTemp&) = delete;
  NamedTemp& operator=(const NamedTemp&) = delete;
  ~NamedTemp() { forget(true); }

  void take(std::string name) {
    name_ = std::move(name);
    file_system::remove_on_signal(name_.c_str());
  }
  [[nodiscard]] const std::string& name() const { return name_; }
  // The name is no longer this object's to remove (renamed, or removed here when `remove`).
  void forget(bool remove) noexcept {
    if (name_.empty())
      return;
    file_system::remove_on_signal(nullptr);
    if (remove)
      file_system::remove_file(name_);
    name_.clear();
  }

 private:
  std::string name_;
};

// Calls `make(name)` with fresh names ".chunkveil-<random>.tmp" in `folder` until one is not
// taken (16 tries), and returns the name that `make` accepted. The error of `make` when it fails
// otherwise; the random generator's error when it cannot give a name.
template <typename Make>
std::expected<std::string, IoError> fresh_name(const std::string& folder, const std::string& path,
                                               Make make) {
  OsError taken{ErrorKind::AlreadyExists, 0};
  for (int attempt = 0; attempt < 16; ++attempt) {
    const auto value = random_u64();
    if (!value) {
      return std::unexpected(
          IoError(value.error().kind,
                  std::string(kCouldNotWrite) + " \"" + path + "\": " + value.error().message));
    }
    std::string name = folder + ".chunkveil-" + std::to_string(*value) + ".tmp";
    const file_system::Result<void> made = make(name);
    if (made)
      return name;
    if (made.error().kind != ErrorKind::AlreadyExists)
      return std::unexpected(file_system::file_error(made.error(), kCouldNotWrite, path));
    taken = made.error();
  }
  return std::unexpected(file_system::file_error(taken, kCouldNotWrite, path));
}

// Reads `file` from where it stands to its end. `size_hint` (the file's size, or 0 when unknown)
// is a hint only: a file that grows or shrinks while it is read is read to its end.
file_system::Result<ByteBuffer> read_to_end(const File& file, std::uint64_t size_hint) {
  ByteBuffer bytes;
  std::size_t filled = 0;
  const std::size_t capacity =
      size_hint > 0 && size_hint < SIZE_MAX / 2 ? static_cast<std::size_t>(size_hint) + 1 : 4096;
  for (;;) {
    if (filled == bytes.size())
      bytes.resize(filled == 0 ? capacity : bytes.size() * 2);
    const auto got = file_system::read_some(file, std::span(bytes).subspan(filled));
    if (!got)
      return std::unexpected(got.error());
    if (*got == 0)
      break;
    filled += *got;
  }
  bytes.resize(filled);
  return bytes;
}

// Writes `bytes` over the content of the existing `file` (the output itself).
std::expected<void, IoError> write_in_place(File file, const std::string& path,
                                            std::span<const std::uint8_t> bytes) {
  file_system::Result<void> done = file_system::truncate(file);
  if (done)
    done = write_all(file, bytes);
  if (done)
    done = file.close();
  if (!done)
    return std::unexpected(file_system::file_error(done.error(), kCouldNotWrite, path));
  return {};
}

}  // namespace

std::expected<ByteBuffer, IoError> read_whole_file(const std::string& path) {
  const auto file = file_system::open_for_reading(path);
  if (!file)
    return std::unexpected(file_system::file_error(file.error(), kCouldNotRead, path));
  const auto size = file_system::size_of(*file);
  if (!size)
    return std::unexpected(file_system::file_error(size.error(), kCouldNotRead, path));
  auto bytes = read_to_end(*file, *size);
  if (!bytes)
    return std::unexpected(file_system::file_error(bytes.error(), kCouldNotRead, path));
  return std::move(*bytes);
}

std::expected<ByteBuffer, IoError> read_standard_input() {
  const auto failed = [](const OsError& error) {
    return std::unexpected(
        IoError(error.kind, "Could not read standard input: " + os_error_text(error.code)));
  };
  const auto file = file_system::open_standard_input();
  if (!file)
    return failed(file.error());
  // A pipe or a terminal has no size: the read starts small and doubles.
  const auto size = file_system::size_of(*file);
  auto bytes = read_to_end(*file, size ? *size : 0);
  if (!bytes)
    return failed(bytes.error());
  return std::move(*bytes);
}

std::expected<bool, IoError> make_folder(const std::string& path) {
  const auto made = file_system::create_folder(path);
  if (!made)
    return std::unexpected(file_system::file_error(made.error(), "Could not create folder", path));
  return *made;
}

bool is_taken(const std::string& path) {
  // The UTF-8 path as char8_t, so that Windows gets it converted to UTF-16 as it is.
  const std::u8string utf8(path.begin(), path.end());
  std::error_code ignored;
  return std::filesystem::symlink_status(std::filesystem::path(utf8), ignored).type() !=
         std::filesystem::file_type::not_found;
}

std::expected<void, IoError> replace_file(const std::string& path,
                                          std::span<const std::uint8_t> bytes,
                                          const OutputOptions& options) {
  // TODO(write path): the refusal of an existing output belongs in the file layer's primitives.
  if (options.existing == Existing::Refuse && is_taken(path))
    return std::unexpected(
        file_system::file_error({ErrorKind::AlreadyExists, EEXIST}, kCouldNotWrite, path));
  auto existing = file_system::open_existing_output(path);
  if (!existing)
    return std::unexpected(file_system::file_error(existing.error(), kCouldNotWrite, path));
  const bool replacing = existing->is_open();
  const std::string folder = path.substr(0, file_name_start(path));

  // An unnamed file first: nothing of it is left if the process dies before it has its name.
  NamedTemp temp;
  auto file = file_system::create_unnamed(folder);
  if (file && !file->is_open()) {
    std::expected<std::string, IoError> name = fresh_name(folder, path, [&](const std::string& n) {
      auto made = file_system::create_named(n);
      if (made)
        file = std::move(*made);
      return made ? file_system::Result<void>{} : std::unexpected(made.error());
    });
    if (!name) {
      if (replacing && name.error().kind == ErrorKind::PermissionDenied)
        return write_in_place(std::move(*existing), path, bytes);
      return std::unexpected(std::move(name.error()));
    }
    temp.take(std::move(*name));
  }
  if (!file) {
    // The folder takes no new file, but the output may be written: as truncating would.
    if (replacing && file.error().kind == ErrorKind::PermissionDenied)
      return write_in_place(std::move(*existing), path, bytes);
    return std::unexpected(file_system::file_error(file.error(), kCouldNotWrite, path));
  }

  file_system::Result<void> done{};
  if (replacing)
    done = file_system::copy_owner_and_mode(*existing, *file);
  if (done)
    done = write_all(*file, bytes);
  if (done && temp.name().empty()) {
    std::expected<std::string, IoError> name = fresh_name(
        folder, path, [&](const std::string& n) { return file_system::give_name(*file, n); });
    if (!name)
      return std::unexpected(std::move(name.error()));
    temp.take(std::move(*name));
  } else if (done) {
    done = file_system::keep_when_closed(*file);
  }
  if (done)
    done = file->close();
  if (done && replacing)
    done = existing->close();
  if (done)
    done = file_system::move_over(temp.name(), path, replacing);
  if (!done)
    return std::unexpected(file_system::file_error(done.error(), kCouldNotWrite, path));
  temp.forget(false);
  return {};
}

}  // namespace chunkveil

namespace chunkveil {

// TODO(write path): a stub over std::filesystem, which compares inode numbers that are 0 on
// Windows; to be replaced by the systems' own identities.
std::expected<bool, IoError> same_file(const std::string& a, const std::string& b) {
  std::error_code error;
  const bool same = std::filesystem::equivalent(a, b, error);
  if (error)
    return false;
  return same;
}

}  // namespace chunkveil
