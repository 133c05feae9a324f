/*
 * Runs the whole-file operations (reading, replacing, making a folder, comparing and probing
 * names) and a few file_system primitives under them on real files in temporary folders, then
 * checks the result, the error text and what is left on disk. On POSIX, cases that hang on
 * permissions run in a child process without privileges, because root passes permission checks;
 * the child reports by exit code and stderr. The ReplaceFileEitherWay tests run once per way of
 * writing, chosen by an environment variable. The environment, the file-size limit and the signal
 * dispositions belong to the whole process, so a test that changes one undoes the change before
 * the next test starts.
 */
#include "platform/file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tests/support/case_name.hpp"
#include "tests/support/corpus.hpp"
#include "tests/support/expect_error.hpp"
#include "tests/support/files.hpp"
#include "tests/support/system/os_errors.hpp"
#include "tests/support/system/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace chunkveil {
namespace {

using chunkveil_testing::Bytes;
using chunkveil_testing::TempDir;
namespace fs = std::filesystem;

// Byte i is the low byte of i * 7 + 3: 3, 10, 17, ..., 255 at i = 36, then 6 at i = 37, since 262
// wraps to 6. As 7 is odd, the pattern repeats only after 256 bytes, so a comparison shows bytes
// that were lost, doubled or swapped within such a stretch.
Bytes counting_bytes(std::size_t n) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

// Flattens a result to one string, dropping the value of a success, so that one comparison covers
// kind, path and system text. A failure reads like "PermissionDenied: Could not write ...".
template <typename T>
std::string outcome(const std::expected<T, IoError>& result) {
  return result ? "success" : describe(result.error());
}

// Expects `action` to give `expected` (an outcome above) when run by an unprivileged user: in a
// child process that, where the tests run as root, becomes the user nobody first. Its paths must
// be accessible to others then.
void expect_unprivileged_outcome(const std::function<std::string()>& action,
                                 const std::string& expected) {
#ifdef _WIN32
  // No change of user here: the action runs in the test process itself.
  EXPECT_EQ(action(), expected);
#else
  // The change of user cannot be undone, so it is made in the child that EXPECT_EXIT starts. What
  // the action changes in memory is lost with the child; its files stay for the parent to check.
  // On a mismatch the "got: ..." text on stderr is what the test's failure message shows.
  EXPECT_EXIT(
      {
        if (!chunkveil_testing::become_unprivileged()) {
          std::fputs("could not become the user nobody", stderr);
          // Code 2 tells a failed change of user from a wrong outcome, code 1; both fail the test.
          // std::_Exit runs no atexit handlers and no destructors, so the child does not tidy away
          // what the parent still uses.
          std::_Exit(2);
        }
        const std::string got = action();
        std::fputs(got == expected ? "as expected" : ("got: " + got).c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(got == expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "as expected");
#endif
}

// One row per kind of error that the file operations report, each with its exact message. Each
// row runs unprivileged (expect_unprivileged_outcome), so that permissions apply as for a user.
TEST(FileErrors, EveryKindHasItsNameAndTheSystemsText) {
  // A row's `setup` prepares the files and hands back the failing operation without running it,
  // because preparing needs the test's own rights and the operation must run without them.
  struct Case {
    std::string name;
    ErrorKind kind;
    // Used for the expected text alone, through os_error_text; `kind` is checked separately as the
    // word in front of the message.
    int posix_code;    // errno
    int windows_code;  // Win32 error code; 0 where Windows reports the case otherwise
    const char* doing;
    // Sets the case up in `dir`, then returns the operation that fails and the path it names.
    std::function<std::pair<std::function<std::string()>, std::string>(const fs::path& dir)> setup;
  };
  // The lambda holds its own copy of the name, since it runs after the row's setup has returned
  // and its path is gone.
  const auto read_of = [](const fs::path& path) {
    const std::string name = path.string();
    return std::pair{
        std::function<std::string()>([name] { return outcome(read_whole_file(name)); }), name};
  };
  // The three bytes are arbitrary: the rows that use this expect a refusal, so they are not meant
  // to reach the disk.
  const auto write_of = [](const fs::path& path) {
    const std::string name = path.string();
    return std::pair{std::function<std::string()>([name] {
                       return outcome(replace_file(name, Bytes{1, 2, 3}));
                     }),
                     name};
  };
  // The rows capture read_of and write_of by reference, so both must be declared before this array
  // and outlive it. The names of 300 characters are past the 255 bytes that common file systems
  // allow for one path component.
  const Case cases[] = {
      {"missing file", ErrorKind::NotFound, ENOENT, 2, "Could not read",
       [&](const fs::path& dir) { return read_of(dir / "missing.png"); }},
      {"unreadable file", ErrorKind::PermissionDenied, EACCES, 0, "Could not read",
       [&](const fs::path& dir) {
         chunkveil_testing::write_file(dir / "secret.png", {1, 2, 3});
         // With no permission bits even the owner is refused, so the row holds both for an
         // ordinary user and for nobody reading a file that root made.
         fs::permissions(dir / "secret.png", fs::perms::none);
         return read_of(dir / "secret.png");
       }},
      {"read-only output", ErrorKind::PermissionDenied, EACCES, 5, "Could not write",
       [&](const fs::path& dir) {
         chunkveil_testing::write_file(dir / "out.png", {1, 2, 3});
         // Renaming over a file needs rights on its folder, not on the file. The refusal comes
         // from open_existing_output, which takes a regular file only when this process may write
         // it.
         fs::permissions(dir / "out.png",
                         fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         return write_of(dir / "out.png");
       }},
      {"folder read", ErrorKind::IsADirectory, EISDIR, 5, "Could not read",
       [&](const fs::path& dir) { return read_of(dir); }},
      {"folder written", ErrorKind::IsADirectory, EISDIR, 5, "Could not write",
       [&](const fs::path& dir) { return write_of(dir); }},
      {"file as a folder, read", ErrorKind::NotADirectory, ENOTDIR, 0, "Could not read",
       [&](const fs::path& dir) {
         // A regular file in the middle of a path gives ENOTDIR, not the ENOENT of a missing
         // folder, hence a kind of its own.
         chunkveil_testing::write_file(dir / "file", {1});
         return read_of(dir / "file" / "cat.png");
       }},
      {"file as a folder, written", ErrorKind::NotADirectory, ENOTDIR, 0, "Could not write",
       [&](const fs::path& dir) {
         chunkveil_testing::write_file(dir / "file", {1});
         return write_of(dir / "file" / "out.png");
       }},
      {"name too long, read", ErrorKind::InvalidInput, ENAMETOOLONG, 0, "Could not read",
       [&](const fs::path& dir) { return read_of(dir / std::string(300, 'n')); }},
      {"name too long, written", ErrorKind::InvalidInput, ENAMETOOLONG, 0, "Could not write",
       [&](const fs::path& dir) { return write_of(dir / std::string(300, 'n')); }},
#ifndef _WIN32
      {"full device", ErrorKind::StorageFull, ENOSPC, 0, "Could not write",
       [&](const fs::path&) {
         // /dev/full takes the open and fails each write with ENOSPC, which stands in for a full
         // disk. The row calls write_some itself and builds the message with file_error, as
         // replace_file's errors are built. The open is inside the lambda, so it too happens in
         // the child.
         return std::pair{std::function<std::string()>([] {
                            const file_system::File full(::open("/dev/full", O_WRONLY));
                            const Bytes bytes = {1, 2, 3};
                            const auto put = file_system::write_some(full, bytes);
                            return put ? std::string("success")
                                       : describe(file_system::file_error(
                                             put.error(), "Could not write", "/dev/full"));
                          }),
                          std::string("/dev/full")};
       }},
#endif
      {"temporary name taken", ErrorKind::AlreadyExists, EEXIST, 80, "Could not write",
       [&](const fs::path& dir) {
         // create_named is called directly because a caller of replace_file has no say in the
         // temporary name, so a clash cannot be arranged from outside.
         const std::string name = (dir / "taken.tmp").string();
         chunkveil_testing::write_file(name, {1});
         return std::pair{std::function<std::string()>([name] {
                            const auto made = file_system::create_named(name);
                            return made ? std::string("success")
                                        : describe(file_system::file_error(
                                              made.error(), "Could not write", name));
                          }),
                          name};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef _WIN32
    const int code = c.windows_code;
    // The skipped row is printed, so that a passing run on Windows does not seem to have covered
    // it.
    if (code == 0) {
      std::cout << "Not shown on Windows: " << c.name << " (reported with another kind there)\n";
      continue;
    }
#else
    const int code = c.posix_code;
#endif
    // A new folder for each row, as rows use the same names: two of them write "file".
    TempDir dir;
    // Runs in the parent, before any change of user, so the files belong to the user who runs the
    // tests.
    const auto [action, path] = c.setup(dir.path());
    // For the first row this is NotFound: Could not read "<dir>/missing.png": followed by the
    // system's text for ENOENT.
    expect_unprivileged_outcome(action, std::string(kind_name(c.kind)) + ": " + c.doing + " \"" +
                                            path + "\": " + chunkveil::os_error_text(code));
  }
}

TEST(ReadWholeFile, ReadsEveryByte) {
  TempDir dir;
  // Empty, one byte, a common page size and one byte past it, then a size well over a single small
  // buffer: the places where a loop that reads in portions could stop early or drop its tail.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4096},
                                 std::size_t{4097}, std::size_t{300'000}}) {
    SCOPED_TRACE(size);
    const fs::path path = dir.path() / ("file" + std::to_string(size));
    const Bytes content = counting_bytes(size);
    chunkveil_testing::write_file(path, content);
    const auto read = read_whole_file(path.string());
    ASSERT_TRUE(read.has_value()) << describe(read.error());
    EXPECT_EQ(*read, content);
  }
}

// The support library's os_error_text takes the cause of the failure instead of a code, so this
// needs no number per system as FileErrors does.
TEST(ReadWholeFile, MissingFileIsNotFound) {
  TempDir dir;
  const std::string path = (dir.path() / "missing.png").string();
  const auto read = read_whole_file(path);
  chunkveil_testing::expect_error(
      read, ErrorKind::NotFound,
      "Could not read \"" + path +
          "\": " + chunkveil_testing::os_error_text(chunkveil_testing::FileFailure::FileNotFound));
}

// On POSIX a folder can be opened for reading and only the read fails; open_for_reading promises
// the refusal at the open.
TEST(ReadWholeFile, FolderIsADirectory) {
  TempDir dir;
  const std::string path = dir.path().string();
  const auto read = read_whole_file(path);
  chunkveil_testing::expect_error(
      read, ErrorKind::IsADirectory,
      "Could not read \"" + path +
          "\": " + chunkveil_testing::os_error_text(chunkveil_testing::FileFailure::IsADirectory));
}

TEST(ReplaceFile, CreatesTheFileAndLeavesNoTemporaryFile) {
  TempDir dir;
  const fs::path path = dir.path() / "encoded cat.png";
  for (const std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{100'000}}) {
    SCOPED_TRACE(size);
    // Frees the name again, so that each size goes through the creation of a new file, not the
    // replacement of the last round's. In the first round there is nothing to remove, which is no
    // error.
    fs::remove(path);
    const Bytes content = counting_bytes(size);
    const auto written = replace_file(path.string(), content);
    ASSERT_TRUE(written.has_value()) << describe(written.error());
    EXPECT_EQ(chunkveil_testing::read_file_bytes(path), content);
    // A leftover temporary file would be a second entry in this list.
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"encoded cat.png"});
  }
}

TEST(ReplaceFile, MissingFolderIsNotFoundAndCreatesNothing) {
  TempDir dir;
  const std::string path = (dir.path() / "no such folder" / "out.png").string();
  const auto written = replace_file(path, Bytes{1, 2, 3});
  chunkveil_testing::expect_error(
      written, ErrorKind::NotFound,
      "Could not write \"" + path + "\": " +
          chunkveil_testing::os_error_text(chunkveil_testing::FileFailure::FolderNotFound));
  // The missing parent is not made on the way: replace_file creates a file, not folders.
  EXPECT_TRUE(dir.listing().empty());
}

TEST(SameFile, TellsWhetherTwoPathsNameOneFile) {
  TempDir dir;
  const fs::path file = dir.path() / "cat.png";
  chunkveil_testing::write_file(file, {1, 2, 3});
  // Same bytes as cat.png but another file number, so a comparison by content would wrongly answer
  // true for it.
  chunkveil_testing::write_file(dir.path() / "copy.png", {1, 2, 3});
  fs::create_hard_link(file, dir.path() / "hard link.png");
  struct Case {
    std::string name;
    fs::path other;
    bool same;
  };
  // The "." stays in the path's text, so comparing the strings would miss the second row. The hard
  // link shares device and file number with cat.png under another name.
  std::vector<Case> cases = {
      {"the same path", file, true},
      {"another path to it", dir.path() / "." / "cat.png", true},
      {"a hard link", dir.path() / "hard link.png", true},
      {"a file of the same content", dir.path() / "copy.png", false},
      {"nothing", dir.path() / "missing.png", false},
      {"its folder", dir.path(), false},
  };
#ifndef _WIN32
  // The target is relative to the link's own folder, so it finds cat.png whatever the working
  // folder is.
  fs::create_symlink("cat.png", dir.path() / "link.png");
  cases.push_back({"a symbolic link to it", dir.path() / "link.png", true});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Asked in both orders, because a missing file or a folder on either side must give the same
    // plain answer, not an error.
    const auto forward = same_file(file.string(), c.other.string());
    ASSERT_TRUE(forward.has_value()) << describe(forward.error());
    EXPECT_EQ(*forward, c.same);
    const auto backward = same_file(c.other.string(), file.string());
    ASSERT_TRUE(backward.has_value()) << describe(backward.error());
    EXPECT_EQ(*backward, c.same);
  }
  // file_id gives std::nullopt for a name that is not there, and two empty optionals compare
  // equal. A bare comparison would therefore call two missing files the same one.
  const auto neither = same_file((dir.path() / "a").string(), (dir.path() / "b").string());
  ASSERT_TRUE(neither.has_value()) << describe(neither.error());
  EXPECT_FALSE(*neither);
}

// The refusal of an existing output (Existing::Refuse): nothing at the name is touched.
TEST(RefuseExisting, AnythingAtTheNameIsAlreadyExistsAndLeftAlone) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& path)> put;  // puts something at `path`
  };
  // The links show that the name itself counts, not what it leads to: a check that follows links
  // would take the dangling one for a free name.
  const std::vector<Case> cases = {
      {"a regular file", [](const fs::path& path) { chunkveil_testing::write_file(path, {7}); }},
      {"an empty file", [](const fs::path& path) { chunkveil_testing::write_file(path, {}); }},
      {"a folder", [](const fs::path& path) { fs::create_directory(path); }},
#ifndef _WIN32
      {"a dangling symbolic link",
       [](const fs::path& path) { fs::create_symlink("nowhere.png", path); }},
      {"a symbolic link to a file",
       [](const fs::path& path) {
         chunkveil_testing::write_file(path.parent_path() / "target.png", {7});
         fs::create_symlink("target.png", path);
       }},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir.path() / "out.png";
    c.put(path);
    const auto before = dir.listing();
    // symlink_status does not follow links, so a link that was replaced by a regular file would
    // show up here although its name is unchanged.
    const auto status_before = fs::symlink_status(path).type();
    const auto written =
        replace_file(path.string(), Bytes{1, 2, 3}, {.existing = Existing::Refuse});
#ifdef _WIN32
    // The same Win32 code as for a taken temporary name in FileErrors; make_folder meets a
    // different one, 183.
    const std::string reason = chunkveil::os_error_text(80);
#else
    const std::string reason = chunkveil::os_error_text(EEXIST);
#endif
    chunkveil_testing::expect_error(written, ErrorKind::AlreadyExists,
                                    "Could not write \"" + path.string() + "\": " + reason);
    EXPECT_EQ(dir.listing(), before);
    EXPECT_EQ(fs::symlink_status(path).type(), status_before);
  }
}

// The counterpart of the refusals above: Existing::Refuse must not get in the way when nothing is
// at the name.
TEST(RefuseExisting, AFreeNameIsWritten) {
  TempDir dir;
  const fs::path path = dir.path() / "out.png";
  const auto written = replace_file(path.string(), Bytes{1, 2, 3}, {.existing = Existing::Refuse});
  ASSERT_TRUE(written.has_value()) << describe(written.error());
  EXPECT_EQ(chunkveil_testing::read_file_bytes(path), (Bytes{1, 2, 3}));
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"out.png"});
}

// A check made before writing cannot see a file that appears later, so the rename itself has to
// refuse. That moment is hard to hit through replace_file; calling move_over with both files in
// place gives the same situation every time.
TEST(RefuseExisting, ANameTakenBeforeTheRenameIsNotReplaced) {
  // What another process puts at the name while the output is written stays.
  TempDir dir;
  const fs::path from = dir.path() / ".chunkveil-1.tmp";
  const fs::path to = dir.path() / "out.png";
  chunkveil_testing::write_file(from, {1, 2, 3});
  chunkveil_testing::write_file(to, {7});
  const auto moved =
      file_system::move_over(from.string(), to.string(), file_system::Destination::MustBeFree);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().kind, ErrorKind::AlreadyExists);
  EXPECT_EQ(chunkveil_testing::read_file_bytes(to), (Bytes{7}));
  // A refused move leaves its source too, so removing the temporary file remains the caller's
  // task.
  EXPECT_EQ(chunkveil_testing::read_file_bytes(from), (Bytes{1, 2, 3}));
}

#ifndef _WIN32
// Outputs that are neither regular files nor folders are written directly, never replaced.
TEST(DeviceOutput, DevNullAndALinkToItAreWrittenAndStay) {
  // /dev/null itself is written unprivileged, so that a fault that replaced it could not.
  TempDir dir;
  const fs::path link = dir.path() / "out.png";
  fs::create_symlink("/dev/null", link);
  // A device has no content to lose, so Existing::Refuse lets it through just as Existing::Replace
  // does.
  for (const Existing existing : {Existing::Replace, Existing::Refuse}) {
    SCOPED_TRACE(existing == Existing::Refuse ? "refusing existing outputs" : "replacing");
    expect_unprivileged_outcome(
        [&] { return outcome(replace_file("/dev/null", counting_bytes(100'000), {existing})); },
        "success");
    // No change of user is needed for the link: a rename by mistake would replace the link in the
    // temporary folder, not the device, and is_symlink below would catch it.
    const auto written = replace_file(link.string(), counting_bytes(100'000), {existing});
    ASSERT_TRUE(written.has_value()) << describe(written.error());
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "/dev/null");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

TEST(DeviceOutput, FifoWithAReaderGetsEveryByte) {
  TempDir dir;
  const fs::path fifo = dir.path() / "out.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opened for reading first, without waiting for a writer; less than a pipe holds, so that the
  // write needs no reader running meanwhile.
  const file_system::File reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
  // Without an open reader the write below would fail with ENXIO, as the next test shows.
  ASSERT_TRUE(reader.is_open());
  const Bytes content = counting_bytes(4000);
  const auto written = replace_file(fifo.string(), content);
  ASSERT_TRUE(written.has_value()) << describe(written.error());
  // One byte more room than the content, so that a surplus byte would be read and make the sizes
  // differ: 4000 are expected in a buffer of 4001.
  Bytes got(content.size() + 1);
  // The writer has closed by now. The bytes stay in the pipe because this reader kept it open.
  const auto read = file_system::read_some(reader, got);
  ASSERT_TRUE(read.has_value());
  got.resize(*read);
  EXPECT_EQ(got, content);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"out.png"});
}

TEST(DeviceOutput, FifoWithoutAReaderFailsAtOnce) {
  TempDir dir;
  const fs::path fifo = dir.path() / "out.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // In a child that an alarm ends, so that an open waiting for a reader fails the test.
  const std::string expected =
      "Other: Could not write \"" + fifo.string() + "\": " + os_error_text(ENXIO);
  // If the alarm fires, SIGALRM ends the child. That also holds under a SignalWatch, which ends
  // the process by the same signal, and a death by signal is not ExitedWithCode(0).
  EXPECT_EXIT(
      {
        ::alarm(60);
        const std::string got = outcome(replace_file(fifo.string(), Bytes{1, 2, 3}));
        std::fputs(got == expected ? "as expected" : ("got: " + got).c_str(), stderr);
        std::_Exit(got == expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "as expected");
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"out.png"});
}
#endif

// The two ways replace_file writes: a new file without a name where the file system offers one,
// and a named temporary file (forced by the test switch CHUNKVEIL_NO_TMPFILE=1).
struct WriteWay {
  const char* name;
  // True sets the switch. Where create_unnamed has nothing to offer, false ends up at a named file
  // as well.
  bool named_temporary_file;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// WriteWay; without it the parameter would be printed as raw bytes.
void PrintTo(const WriteWay& way, std::ostream* out) {
  *out << way.name;
}

// Sets the test switch for the named way while it lives.
class WayForced {
 public:
  // The variable is set for the whole process, and the children that run unprivileged get it too.
  // For the unnamed way the environment is left as it is.
  explicit WayForced(const WriteWay& way) : set_(way.named_temporary_file) {
#ifdef _WIN32
    if (set_)
      _putenv_s("CHUNKVEIL_NO_TMPFILE", "1");
#else
    if (set_)
      ::setenv("CHUNKVEIL_NO_TMPFILE", "1", 1);
#endif
  }
  // Acts only if the constructor set the switch. It removes the variable and does not bring back
  // an earlier value.
  ~WayForced() {
#ifdef _WIN32
    if (set_)
      _putenv_s("CHUNKVEIL_NO_TMPFILE", "");
#else
    if (set_)
      ::unsetenv("CHUNKVEIL_NO_TMPFILE");
#endif
  }
  // A copy's destructor would clear the switch while the first object still counts on it.
  WayForced(const WayForced&) = delete;
  WayForced& operator=(const WayForced&) = delete;

 private:
  bool set_;
};

// GoogleTest builds a new fixture for each test and parameter, so each run has its own folder, and
// the switch is in force for the test's whole body.
class ReplaceFileEitherWay : public ::testing::TestWithParam<WriteWay> {
 protected:
  // GetParam() can be used here already, as the parameter is set before the fixture is
  // constructed.
  WayForced forced_{GetParam()};
  TempDir dir_;
};

// Each TEST_P of the fixture runs twice, once per value.
INSTANTIATE_TEST_SUITE_P(Ways, ReplaceFileEitherWay,
                         ::testing::Values(WriteWay{"UnnamedFile", false},
                                           WriteWay{"NamedTemporaryFile", true}),
                         chunkveil_testing::CaseName());

TEST_P(ReplaceFileEitherWay, WritesTheWholeContent) {
  const fs::path path = dir_.path() / "out.png";
  // An old file is there first, so this goes through replacing;
  // CreatesTheFileAndLeavesNoTemporaryFile covers the free name.
  chunkveil_testing::write_file(path, counting_bytes(10'000));
  const Bytes content = counting_bytes(300'000);
  const auto written = replace_file(path.string(), content);
  ASSERT_TRUE(written.has_value()) << describe(written.error());
  EXPECT_EQ(chunkveil_testing::read_file_bytes(path), content);
  EXPECT_EQ(dir_.listing(), std::vector<std::string>{"out.png"});
}

// An output given in pieces (empty ones among them) is their bytes one after another, written
// either way and to a device.
TEST_P(ReplaceFileEitherWay, WritesPiecesOneAfterAnother) {
  const fs::path path = dir_.path() / "out.png";
  chunkveil_testing::write_file(path, counting_bytes(10'000));
  const Bytes content = counting_bytes(300'000);
  const std::span<const std::uint8_t> all(content);
  // 8 + 0 + 200,000 + 99,992 bytes make up the 300,000. The empty piece sits between two others,
  // so a loop that took a zero-length write for the end would lose the rest.
  const std::span<const std::uint8_t> pieces[] = {all.first(8), all.subspan(8, 0),
                                                  all.subspan(8, 200'000), all.subspan(200'008)};
  const auto written = replace_file(path.string(), pieces);
  ASSERT_TRUE(written.has_value()) << describe(written.error());
  EXPECT_EQ(chunkveil_testing::read_file_bytes(path), content);
  EXPECT_EQ(dir_.listing(), std::vector<std::string>{"out.png"});
#ifndef _WIN32
  // Devices are written directly, without a new file, so the pieces need a check on that path too.
  EXPECT_TRUE(replace_file("/dev/null", pieces).has_value());
#endif
}

TEST_P(ReplaceFileEitherWay, FolderInTheWayIsADirectoryAndIsLeftAlone) {
  // Refused before any new file is made.
  const fs::path path = dir_.path() / "out.png";
  fs::create_directory(path);
  // A file inside shows that the folder's content survives as well; the listing goes into
  // subfolders and would miss "out.png/inside" otherwise.
  chunkveil_testing::write_file(path / "inside", {9});
  const auto written = replace_file(path.string(), counting_bytes(1000));
  chunkveil_testing::expect_error(
      written, ErrorKind::IsADirectory,
      "Could not write \"" + path.string() +
          "\": " + chunkveil_testing::os_error_text(chunkveil_testing::FileFailure::IsADirectory));
  EXPECT_EQ(dir_.listing(), (std::vector<std::string>{"out.png", "out.png/inside"}));
}

TEST(MakeFolder, MakesOneLevelAndTakesAFolderThatIsThere) {
  TempDir dir;
  const std::string path = (dir.path() / "out").string();
  // Compared with true and false instead of tested as a condition: the result is an expected,
  // whose condition says only that there was no error, while an error equals neither value.
  EXPECT_EQ(make_folder(path), true);
  EXPECT_EQ(make_folder(path), false);
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"out"});

  // Two levels are missing here and the first is not made on the way, as the unchanged listing
  // shows.
  const std::string deeper = (dir.path() / "no such folder" / "out").string();
  chunkveil_testing::expect_error(
      make_folder(deeper), ErrorKind::NotFound,
      "Could not create folder \"" + deeper + "\": " +
          chunkveil_testing::os_error_text(chunkveil_testing::FileFailure::FolderNotFound));
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"out"});
}

TEST(MakeFolder, FileInTheWayIsAlreadyExistsAndIsLeftAlone) {
  TempDir dir;
  const fs::path path = dir.path() / "out";
  chunkveil_testing::write_file(path, {7});
#ifdef _WIN32
  // Not the 80 that a taken file name gives: the code depends on the system call that met the
  // entry.
  const int exists = 183;  // ERROR_ALREADY_EXISTS
#else
  const int exists = EEXIST;
#endif
  chunkveil_testing::expect_error(
      make_folder(path.string()), ErrorKind::AlreadyExists,
      "Could not create folder \"" + path.string() + "\": " + os_error_text(exists));
  EXPECT_EQ(chunkveil_testing::read_file_bytes(path), Bytes{7});
}

TEST(IsTaken, AnythingAtTheNameCounts) {
  TempDir dir;
  EXPECT_FALSE(is_taken((dir.path() / "out.png").string()));
  chunkveil_testing::write_file(dir.path() / "file.png", {1});
  EXPECT_TRUE(is_taken((dir.path() / "file.png").string()));
  fs::create_directory(dir.path() / "folder");
  EXPECT_TRUE(is_taken((dir.path() / "folder").string()));
  // A name in UTF-8 is the file's own name on every system.
  chunkveil_testing::write_file(dir.path() / fs::path(u8"\u00e9t\u00e9.png"), {1});
  // Appending an empty name gives the folder with a trailing separator. The rest is put on as raw
  // UTF-8 bytes (C3 A9 is U+00E9), because path::string() on Windows need not give UTF-8.
  EXPECT_TRUE(is_taken((dir.path() / "").string() + "\xC3\xA9t\xC3\xA9.png"));
#ifndef _WIN32
  // The target does not exist, yet the name is in use, so is_taken must look at the link itself.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "link.png");
  EXPECT_TRUE(is_taken((dir.path() / "link.png").string()));
#endif
}

#ifndef _WIN32
TEST_P(ReplaceFileEitherWay, NewOutputInAFolderThatTakesNoFileIsPermissionDenied) {
  // No old output: the folder's refusal is the error, not a reason to write in place.
  const fs::path folder = dir_.path() / "locked";
  fs::create_directory(folder);
  // 0555 takes the write bit from the owner too, so an ordinary user who runs the tests is refused
  // in the same way as nobody.
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  const fs::path path = folder / "out.png";
  expect_unprivileged_outcome(
      [&] {
        return outcome(replace_file(path.string(), Bytes{1, 2, 3}));
      },
      "PermissionDenied: Could not write \"" + path.string() + "\": " +
          chunkveil_testing::os_error_text(chunkveil_testing::FileFailure::PermissionDenied));
  ::chmod(folder.c_str(), 0755);
  EXPECT_EQ(dir_.listing(), std::vector<std::string>{"locked"});
}

TEST_P(ReplaceFileEitherWay, LeavesTheSignalDispositionsAsTheyWere) {
  // One ignored, the others at their defaults: as they were once the file is written.
  const auto handler_of = [](int signal_number) {
    // The word `struct` is needed, since sigaction is also the name of a function. With a null new
    // action the call below only reads the current disposition.
    struct sigaction now {};
    ::sigaction(signal_number, nullptr, &now);
    return now.sa_handler;
  };
  // An ignored signal is the case where putting back a default instead of the saved disposition
  // would show.
  const auto saved = ::signal(SIGUSR1, SIG_IGN);
  const auto written = replace_file((dir_.path() / "out.png").string(), Bytes{1, 2, 3});
  EXPECT_TRUE(written.has_value()) << describe(written.error());
  EXPECT_EQ(handler_of(SIGUSR1), SIG_IGN);
  ::signal(SIGUSR1, saved);
  // Expects a test process that started with these at their defaults. SIGXFSZ is in the list
  // because a SignalWatch treats it apart from the others, SIGRTMIN for the real-time signals.
  for (const int signal_number : {SIGINT, SIGTERM, SIGXFSZ, SIGPIPE, SIGRTMIN})
    EXPECT_EQ(handler_of(signal_number), SIG_DFL) << strsignal(signal_number);
}

TEST_P(ReplaceFileEitherWay, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  // A file size limit makes write() fail part-way, for root too: replace_file keeps the system's
  // SIGXFSZ from ending the process, and the write fails with EFBIG.
  const fs::path path = dir_.path() / "out.png";
  const Bytes old_content = {7, 7, 7};
  chunkveil_testing::write_file(path, old_content);

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Only the soft limit is lowered; the hard one stays, so even an ordinary user can raise it
  // again. Of the 5000 bytes at most 1000 fit into a file before a write fails. The limit holds
  // for every file the process writes, so it is lifted before anything is checked or reported.
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto written = replace_file(path.string(), counting_bytes(5000));
  ::setrlimit(RLIMIT_FSIZE, &saved);

  chunkveil_testing::expect_error(
      written, ErrorKind::StorageFull,
      "Could not write \"" + path.string() + "\": File too large (os error 27)");
  // The three old bytes survive because the new content goes to another file, which takes the name
  // only once it is complete.
  EXPECT_EQ(chunkveil_testing::read_file_bytes(path), old_content);
  EXPECT_EQ(dir_.listing(), std::vector<std::string>{"out.png"});
}
#endif

#ifndef _WIN32
// A folder that takes no new file (mode 0555) holding out.png with `file_mode`, in `dir`; the
// folder is writable again when this goes away, so that `dir` can be removed.
class LockedFolder {
 public:
  // The order matters: the folder is locked last, since it would take no out.png afterwards. The
  // file's mode is set by chmod, which the umask does not alter. The checks are EXPECT because
  // ASSERT returns from the function, which a constructor does not allow.
  LockedFolder(const TempDir& dir, std::span<const std::uint8_t> content, ::mode_t file_mode)
      : folder_(dir.path() / "locked"), path_(folder_ / "out.png") {
    fs::create_directory(folder_);
    chunkveil_testing::write_file(path_, content);
    EXPECT_EQ(::chmod(path_.c_str(), file_mode), 0);
    EXPECT_EQ(::chmod(folder_.c_str(), 0555), 0);
  }
  // Without write permission on the folder an ordinary user could not delete out.png from it, and
  // removing the temporary folder would fail.
  ~LockedFolder() { ::chmod(folder_.c_str(), 0755); }
  LockedFolder(const LockedFolder&) = delete;
  LockedFolder& operator=(const LockedFolder&) = delete;
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  // Must be declared before path_, whose initializer reads it.
  fs::path folder_;
  fs::path path_;
};

TEST_P(ReplaceFileEitherWay, ReadOnlyFolderWithAReadOnlyFileIsPermissionDeniedAndTheOldFileStays) {
  // Run by nobody where the tests run as root: the folder and the file belong to this user.
  const Bytes old_content = {7, 7, 7};
  // Mode 0444 closes the second way as well: no new file fits in the folder, and the old one
  // cannot be written in place. As a local, `locked` goes before the fixture's dir_, so the folder
  // is open again when dir_ is removed.
  const LockedFolder locked(dir_, old_content, 0444);
  const fs::path& path = locked.path();
  expect_unprivileged_outcome(
      [&] {
        return outcome(replace_file(path.string(), Bytes{1, 2, 3}));
      },
      "PermissionDenied: Could not write \"" + path.string() + "\": " +
          chunkveil_testing::os_error_text(chunkveil_testing::FileFailure::PermissionDenied));
  EXPECT_EQ(chunkveil_testing::read_file_bytes(path), old_content);
  EXPECT_EQ(dir_.listing(), (std::vector<std::string>{"locked", "locked/out.png"}));
}

TEST_P(ReplaceFileEitherWay, ReadOnlyFolderWithAWritableFileIsWrittenInPlace) {
  // Mode 0666 lets nobody write a file that root made. The old content is much longer than the
  // new, 10,000 bytes against 3, so writing in place without emptying the file first would leave
  // 9,997 old bytes behind.
  const LockedFolder locked(dir_, counting_bytes(10'000), 0666);
  const fs::path& path = locked.path();
  expect_unprivileged_outcome(
      [&] {
        return outcome(replace_file(path.string(), Bytes{1, 2, 3}));
      },
      "success");
  EXPECT_EQ(chunkveil_testing::read_file_bytes(path), (Bytes{1, 2, 3}));
  // No temporary file can be made in the folder; one put elsewhere in the temporary folder would
  // show here.
  EXPECT_EQ(dir_.listing(), (std::vector<std::string>{"locked", "locked/out.png"}));
}

#endif

}  // namespace
}  // namespace chunkveil
