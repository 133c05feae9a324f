// Whole-file reading and the safe replace, written once over the primitives of file_system.hpp.
#include "platform/file.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>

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
#ifdef _WIN32
constexpr OsError kAlreadyExists{ErrorKind::AlreadyExists, 80};  // ERROR_FILE_EXISTS
#else
constexpr OsError kAlreadyExists{ErrorKind::AlreadyExists, EEXIST};
#endif
constexpr const char* kNotReplaceable =
    "Another user's file, in a shared folder where only its owner may replace it (sticky bit)";

// The output's bytes: these pieces, one after another.
using Pieces = std::span<const std::span<const std::uint8_t>>;

// Hands every byte of `pieces` to the system, in order.
file_system::Result<void> write_all(const File& file, Pieces pieces) {
  for (std::span<const std::uint8_t> bytes : pieces) {
    while (!bytes.empty()) {
      const auto put = file_system::write_some(file, bytes);
      if (!put)
        return std::unexpected(put.error());
      bytes = bytes.subspan(*put);
    }
  }
  return {};
}

// The name of a temporary file beside the output: removed when this goes away (or when the
// process is ended by a signal meanwhile) unless release() was called once it took the output's
// name.
class TempName {
 public:
  explicit TempName(std::string name) : name_(std::move(name)) {
    file_system::remove_on_signal(name_.c_str());
  }
  TempName(const TempName&) = delete;
  TempName& operator=(const TempName&) = delete;
  ~TempName() {
    if (name_.empty())
      return;
    file_system::remove_on_signal(nullptr);
    file_system::remove_file(name_);
  }

  [[nodiscard]] const std::string& name() const { return name_; }
  void release() noexcept {
    file_system::remove_on_signal(nullptr);
    name_.clear();
  }

 private:
  std::string name_;
};

// Calls `make(name)` with fresh names ".chunkveil-<random>.tmp" in `folder` until one is not
// taken (16 tries), and returns the name that `make` accepted. The error of `make` when it fails
// otherwise, as OsError; the random generator's error, as the IoError for `path`, when it cannot
// give a name.
template <typename Make>
std::expected<std::string, std::variant<OsError, IoError>> fresh_name(const std::string& folder,
                                                                      const std::string& path,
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
      return std::unexpected(made.error());
    taken = made.error();
  }
  return std::unexpected(taken);
}

// The IoError for `path` of a failure that fresh_name reports.
IoError name_error(std::variant<OsError, IoError> failure, const std::string& path) {
  if (const OsError* os = std::get_if<OsError>(&failure))
    return file_system::file_error(*os, kCouldNotWrite, path);
  return std::get<IoError>(std::move(failure));
}

// Writes `bytes` to `file`, the output itself (a device, a FIFO, or a file truncated by
// write_in_place), and closes it.
std::expected<void, IoError> write_directly(File file, const std::string& path, Pieces bytes) {
  file_system::Result<void> done = write_all(file, bytes);
  if (done)
    done = file.close();
  if (!done)
    return std::unexpected(file_system::file_error(done.error(), kCouldNotWrite, path));
  return {};
}

// Writes `bytes` over the content of the existing `file` (the output itself).
std::expected<void, IoError> write_in_place(File file, const std::string& path, Pieces bytes) {
  if (const auto emptied = file_system::truncate(file); !emptied)
    return std::unexpected(file_system::file_error(emptied.error(), kCouldNotWrite, path));
  return write_directly(std::move(file), path, bytes);
}

// What replace_file knows of the output it is writing.
struct Output {
  const std::string& path;
  std::string folder;  // path's folder part, with its final separator
  File existing;       // the user's own regular file at `path`, whose properties are kept, or none
  bool must_be_free;   // nothing may have taken `path` by the rename (Existing::Refuse)
};

// Writes `bytes` to the new `file`, then gives it its final mode and owner: what the replaced
// output keeps, or a new file's. Until then only this user may read it.
std::expected<void, IoError> fill(const File& file, const Output& output, Pieces bytes) {
  file_system::Result<void> done = write_all(file, bytes);
  if (done) {
    done = output.existing.is_open() ? file_system::copy_owner_and_mode(output.existing, file)
                                     : file_system::give_new_file_mode(file);
  }
  if (!done)
    return std::unexpected(file_system::file_error(done.error(), kCouldNotWrite, output.path));
  return {};
}

// The end both ways share: `file`, written in full and named `temp`, is closed and renamed over
// the output.
std::expected<void, IoError> finish(File file, TempName& temp, Output& output) {
  const bool replacing = output.existing.is_open();
  file_system::Result<void> done = file_system::keep_when_closed(file);
  if (done)
    done = file.close();
  if (done && replacing)
    done = output.existing.close();
  if (done)
    done = file_system::move_over(temp.name(), output.path,
                                  output.must_be_free ? file_system::Destination::MustBeFree
                                  : replacing         ? file_system::Destination::ReplaceKeeping
                                                      : file_system::Destination::Replace);
  if (!done)
    return std::unexpected(file_system::file_error(done.error(), kCouldNotWrite, output.path));
  temp.release();
  return {};
}

// Writes `bytes` to `file`, a new file with no name (create_unnamed), gives it the replaced
// output's properties, then a temporary name, and finishes.
std::expected<void, IoError> write_unnamed(File file, Output& output, Pieces bytes) {
  if (auto filled = fill(file, output, bytes); !filled)
    return filled;
  auto name = fresh_name(output.folder, output.path,
                         [&](const std::string& n) { return file_system::give_name(file, n); });
  if (!name)
    return std::unexpected(name_error(std::move(name.error()), output.path));
  TempName temp(std::move(*name));
  return finish(std::move(file), temp, output);
}

// Creates a new file under a temporary name of its own, writes `bytes` to it, gives it the
// replaced output's properties, and finishes. When the folder takes no new file but the existing
// output may be written, it is written in place instead, as truncating it would.
std::expected<void, IoError> write_named(Output& output, Pieces bytes) {
  File file;
  auto name = fresh_name(output.folder, output.path, [&](const std::string& n) {
    auto made = file_system::create_named(n);
    if (!made)
      return file_system::Result<void>(std::unexpected(made.error()));
    file = std::move(*made);
    return file_system::Result<void>{};
  });
  if (!name) {
    const OsError* os = std::get_if<OsError>(&name.error());
    if (os != nullptr && os->kind == ErrorKind::PermissionDenied && output.existing.is_open())
      return write_in_place(std::move(output.existing), output.path, bytes);
    return std::unexpected(name_error(std::move(name.error()), output.path));
  }
  TempName temp(std::move(*name));
  if (auto filled = fill(file, output, bytes); !filled)
    return filled;
  return finish(std::move(file), temp, output);
}

// Reads `file` from where it stands to its end. `size_hint` (the file's size, or 0 when unknown)
// is a hint only: a file that grows or shrinks while it is read is read to its end, or to one byte
// past `limit`, and refused then; the buffer never grows beyond that byte. Errors name the input
// as `what` ("\"cat.png\"", "standard input"):
//   Could not read "/dev/zero": Larger than the limit of 2148532224 bytes
std::expected<ByteBuffer, IoError> read_to_end(const File& file, std::uint64_t size_hint,
                                               std::uint64_t limit, const std::string& what) {
  const auto too_large = [&] {
    return std::unexpected(IoError(ErrorKind::InvalidInput, std::string(kCouldNotRead) + " " +
                                                                what +
                                                                ": Larger than the limit of " +
                                                                std::to_string(limit) + " bytes"));
  };
  if (size_hint > limit)
    return too_large();
  const std::size_t most =
      limit < SIZE_MAX / 2 ? static_cast<std::size_t>(limit) + 1 : SIZE_MAX / 2;
  ByteBuffer bytes;
  std::size_t filled = 0;
  const std::size_t capacity = size_hint > 0 && size_hint < most
                                   ? static_cast<std::size_t>(size_hint) + 1
                                   : std::min<std::size_t>(4096, most);
  for (;;) {
    if (filled == bytes.size())
      bytes.resize(filled == 0 ? capacity : std::min(bytes.size() * 2, most));
    const auto got = file_system::read_some(file, std::span(bytes).subspan(filled));
    if (!got) {
      return std::unexpected(IoError(got.error().kind, std::string(kCouldNotRead) + " " + what +
                                                           ": " + os_error_text(got.error().code)));
    }
    if (*got == 0)
      break;
    filled += *got;
    if (filled > limit)
      return too_large();
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace

std::expected<ByteBuffer, IoError> read_whole_file(const std::string& path, std::uint64_t limit) {
  const auto file = file_system::open_for_reading(path);
  if (!file)
    return std::unexpected(file_system::file_error(file.error(), kCouldNotRead, path));
  const auto size = file_system::size_of(*file);
  if (!size)
    return std::unexpected(file_system::file_error(size.error(), kCouldNotRead, path));
  return read_to_end(*file, *size, limit, "\"" + path + "\"");
}

std::expected<ByteBuffer, IoError> read_standard_input() {
  const auto file = file_system::open_standard_input();
  if (!file) {
    return std::unexpected(IoError(
        file.error().kind, "Could not read standard input: " + os_error_text(file.error().code)));
  }
  // A pipe or a terminal has no size: the read starts small and doubles.
  const auto size = file_system::size_of(*file);
  return read_to_end(*file, size ? *size : 0, UINT64_MAX, "standard input");
}

std::expected<bool, IoError> make_folder(const std::string& path) {
  const auto made = file_system::create_folder(path);
  if (!made)
    return std::unexpected(file_system::file_error(made.error(), "Could not create folder", path));
  return *made;
}

namespace {

// `path` (UTF-8) as a std::filesystem path: as char8_t, so that Windows gets it converted to
// UTF-16 as it is.
std::filesystem::path filesystem_path(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

}  // namespace

bool is_taken(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::symlink_status(filesystem_path(path), ignored).type() !=
         std::filesystem::file_type::not_found;
}

std::expected<void, IoError> check_no_entry(const std::string& path) {
  using std::filesystem::file_type;
  const auto is_entry = [](file_type type) {
    return type == file_type::regular || type == file_type::directory;
  };
  std::error_code ignored;
  const std::filesystem::path name = filesystem_path(path);
  const file_type own = std::filesystem::symlink_status(name, ignored).type();
  // A link is refused by what it names; one that names nothing is refused itself.
  const file_type named =
      own == file_type::symlink ? std::filesystem::status(name, ignored).type() : own;
  if (is_entry(named) || (own == file_type::symlink && named == file_type::not_found))
    return std::unexpected(file_system::file_error(kAlreadyExists, kCouldNotWrite, path));
  return {};
}

std::expected<void, IoError> replace_file(const std::string& path,
                                          std::span<const std::uint8_t> bytes,
                                          const OutputOptions& options) {
  const std::span<const std::uint8_t> whole[] = {bytes};
  return replace_file(path, Pieces(whole), options);
}

std::expected<void, IoError> replace_file(const std::string& path,
                                          std::span<const std::span<const std::uint8_t>> bytes,
                                          const OutputOptions& options) {
  // Also for a write in place: a file-size limit makes a failed write there, not an end.
  const file_system::SignalWatch watch;
  auto existing = file_system::open_existing_output(path, options.existing == Existing::Replace);
  if (!existing)
    return std::unexpected(file_system::file_error(existing.error(), kCouldNotWrite, path));
  using Kind = file_system::ExistingOutput::Kind;
  if (existing->kind == Kind::Device)
    return write_directly(std::move(existing->file), path, bytes);
  if (options.existing == Existing::Refuse && existing->kind != Kind::Nothing) {
    return std::unexpected(file_system::file_error(kAlreadyExists, kCouldNotWrite, path));
  }
  if (existing->kind == Kind::Regular && !existing->replaceable) {
    return std::unexpected(
        IoError(ErrorKind::PermissionDenied,
                std::string(kCouldNotWrite) + " \"" + path + "\": " + kNotReplaceable));
  }
  // A file that is not the user's own is replaced like a missing file: nothing of it is kept.
  Output output{path, path.substr(0, file_name_start(path)),
                existing->owned ? std::move(existing->file) : File(),
                options.existing == Existing::Refuse};

  // An unnamed file first: nothing of it is left if the process dies before it has its name.
  auto unnamed = file_system::create_unnamed(output.folder);
  if (!unnamed) {
    if (unnamed.error().kind == ErrorKind::PermissionDenied && output.existing.is_open())
      return write_in_place(std::move(output.existing), path, bytes);
    return std::unexpected(file_system::file_error(unnamed.error(), kCouldNotWrite, path));
  }
  if (*unnamed)
    return write_unnamed(std::move(**unnamed), output, bytes);
  return write_named(output, bytes);
}

std::expected<bool, IoError> same_file(const std::string& a, const std::string& b) {
  const auto first = file_system::file_id(a);
  if (!first)
    return std::unexpected(file_system::file_error(first.error(), kCouldNotRead, a));
  const auto second = file_system::file_id(b);
  if (!second)
    return std::unexpected(file_system::file_error(second.error(), kCouldNotRead, b));
  return first->has_value() && second->has_value() && **first == **second;
}

}  // namespace chunkveil
