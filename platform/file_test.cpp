#include "platform/file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "tests/support/corpus.hpp"
#include "tests/support/files.hpp"
#include "tests/support/system/os_errors.hpp"
#include "tests/support/system/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace chunkveil {
namespace {

using chunkveil_testing::Bytes;
using chunkveil_testing::TempDir;
namespace fs = std::filesystem;

Bytes counting_bytes(std::size_t n) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

TEST(ReadWholeFile, ReadsEveryByte) {
  TempDir dir;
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

TEST(ReadWholeFile, MissingFileIsNotFound) {
  TempDir dir;
  const std::string path = (dir.path() / "missing.png").string();
  const auto read = read_whole_file(path);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, ErrorKind::NotFound);
  EXPECT_EQ(read.error().message,
            "Could not read \"" + path + "\": " +
                chunkveil_testing::os_error_text(chunkveil_testing::FileFailure::FileNotFound));
}

TEST(ReadWholeFile, FolderIsADirectory) {
  TempDir dir;
  const std::string path = dir.path().string();
  const auto read = read_whole_file(path);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, ErrorKind::IsADirectory);
  EXPECT_EQ(read.error().message,
            "Could not read \"" + path + "\": " +
                chunkveil_testing::os_error_text(chunkveil_testing::FileFailure::IsADirectory));
}

#ifndef _WIN32
TEST(ReadWholeFile, UnreadableFileIsPermissionDenied) {
  TempDir dir;
  const fs::path path = dir.path() / "secret.png";
  chunkveil_testing::write_file(path, {1, 2, 3});
  fs::permissions(path, fs::perms::none);
  if (::access(path.c_str(), R_OK) == 0)
    GTEST_SKIP() << "This user may read a file without read permission (running as root?).";
  const auto read = read_whole_file(path.string());
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, ErrorKind::PermissionDenied);
  EXPECT_EQ(read.error().message,
            "Could not read \"" + path.string() + "\": " +
                chunkveil_testing::os_error_text(chunkveil_testing::FileFailure::PermissionDenied));
}
#endif

TEST(ReplaceFile, CreatesTheFileAndLeavesNoTemporaryFile) {
  TempDir dir;
  const fs::path path = dir.path() / "encoded cat.png";
  for (const std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{100'000}}) {
    SCOPED_TRACE(size);
    fs::remove(path);
    const Bytes content = counting_bytes(size);
    const auto written = replace_file(path.string(), content);
    ASSERT_TRUE(written.has_value()) << describe(written.error());
    EXPECT_EQ(chunkveil_testing::read_file_bytes(path), content);
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"encoded cat.png"});
  }
}

TEST(ReplaceFile, ReplacesALongerFileWhole) {
  TempDir dir;
  const fs::path path = dir.path() / "out.png";
  chunkveil_testing::write_file(path, counting_bytes(10'000));
  const Bytes content = {1, 2, 3};
  const auto written = replace_file(path.string(), content);
  ASSERT_TRUE(written.has_value()) << describe(written.error());
  EXPECT_EQ(chunkveil_testing::read_file_bytes(path), content);
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"out.png"});
}

TEST(ReplaceFile, MissingFolderIsNotFoundAndCreatesNothing) {
  TempDir dir;
  const std::string path = (dir.path() / "no such folder" / "out.png").string();
  const auto written = replace_file(path, Bytes{1, 2, 3});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, ErrorKind::NotFound);
  EXPECT_EQ(written.error().message,
            "Could not write \"" + path + "\": " +
                chunkveil_testing::os_error_text(chunkveil_testing::FileFailure::FolderNotFound));
  EXPECT_TRUE(dir.listing().empty());
}

TEST(ReplaceFile, FolderInTheWayIsADirectoryAndIsLeftAlone) {
  // The temporary file is written in full; only the final rename fails, so this shows that a
  // late failure removes the temporary file.
  TempDir dir;
  const fs::path path = dir.path() / "out.png";
  fs::create_directory(path);
  chunkveil_testing::write_file(path / "inside", {9});
  const auto written = replace_file(path.string(), counting_bytes(1000));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, ErrorKind::IsADirectory);
  EXPECT_EQ(written.error().message,
            "Could not write \"" + path.string() + "\": " +
                chunkveil_testing::os_error_text(chunkveil_testing::FileFailure::IsADirectory));
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"out.png", "out.png/inside"}));
}

#ifndef _WIN32
TEST(ReplaceFile, ReadOnlyFolderIsPermissionDeniedAndTheOldFileStays) {
  TempDir dir;
  const fs::path folder = dir.path() / "locked";
  fs::create_directory(folder);
  const fs::path path = folder / "out.png";
  const Bytes old_content = {7, 7, 7};
  chunkveil_testing::write_file(path, old_content);
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  struct Unlock {
    fs::path folder;
    ~Unlock() { fs::permissions(folder, fs::perms::owner_all); }
  } unlock{folder};
  if (::access(folder.c_str(), W_OK) == 0)
    GTEST_SKIP() << "This user may write into a read-only folder (running as root?).";

  const auto written = replace_file(path.string(), Bytes{1, 2, 3});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, ErrorKind::PermissionDenied);
  EXPECT_EQ(written.error().message,
            "Could not write \"" + path.string() + "\": " +
                chunkveil_testing::os_error_text(chunkveil_testing::FileFailure::PermissionDenied));
  EXPECT_EQ(chunkveil_testing::read_file_bytes(path), old_content);
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"locked", "locked/out.png"}));
}

TEST(ReplaceFile, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  // A file size limit makes write() fail part-way (EFBIG, with SIGXFSZ ignored), for root too.
  TempDir dir;
  const fs::path path = dir.path() / "out.png";
  const Bytes old_content = {7, 7, 7};
  chunkveil_testing::write_file(path, old_content);

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 1000;
  const auto saved_handler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto written = replace_file(path.string(), counting_bytes(5000));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, saved_handler);

  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, ErrorKind::Other);
  EXPECT_EQ(written.error().message,
            "Could not write \"" + path.string() + "\": File too large (os error 27)");
  EXPECT_EQ(chunkveil_testing::read_file_bytes(path), old_content);
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"out.png"});
}
#endif

}  // namespace
}  // namespace chunkveil
