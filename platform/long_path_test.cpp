/*
 * Checks the conversion of paths to the extended-length form on two levels. The table and the
 * long-path test call extended_length_path on char16_t text, which needs no system call and so
 * runs on every platform. The Windows-only tests go through wide_path, whose results depend on the
 * process's current folder, and then through whole-file writing and reading. The last test changes
 * that folder for the whole process and puts it back before it asserts on the results.
 */
#include "platform/long_path.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "tests/support/case_name.hpp"

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#include <vector>

#include "platform/file.hpp"
#include "tests/support/temp_dir.hpp"
#endif

namespace chunkveil {
namespace {

// The views point into string literals, so copies of a case stay valid for the whole run.
struct PathCase {
  std::string_view name;
  std::u16string_view full;
  std::u16string_view extended;
};

// Failure reports name the case, not its bytes.
void PrintTo(const PathCase& c, std::ostream* out) {
  *out << c.name;
}

// DotDotParts, traced: "pics" and "old" are pushed, ".." drops "old", "new" is pushed, the next
// two ".." drop "new" and "pics", and only "cat.png" is left after the drive. UncShareOnly gains a
// final separator because one is written after the share even when nothing follows.
// AlreadyExtendedUnc keeps its "/" because the prefix is tested before separators are converted.
const PathCase kPaths[] = {
    {"Drive", u"C:\\pics\\cat.png", u"\\\\?\\C:\\pics\\cat.png"},
    {"DriveRoot", u"d:\\", u"\\\\?\\d:\\"},
    {"DriveFolderKeepsItsSeparator", u"C:\\pics\\", u"\\\\?\\C:\\pics\\"},
    {"ForwardSlashes", u"C:/pics/sub/cat.png", u"\\\\?\\C:\\pics\\sub\\cat.png"},
    {"RepeatedSeparators", u"C:\\pics\\\\sub//cat.png", u"\\\\?\\C:\\pics\\sub\\cat.png"},
    {"DotParts", u"C:\\.\\pics\\.\\cat.png", u"\\\\?\\C:\\pics\\cat.png"},
    {"DotDotParts", u"C:\\pics\\old\\..\\new\\..\\..\\cat.png", u"\\\\?\\C:\\cat.png"},
    {"DotDotStopsAtTheDrive", u"C:\\..\\..\\cat.png", u"\\\\?\\C:\\cat.png"},
    {"Unc", u"\\\\server\\share\\pics\\cat.png", u"\\\\?\\UNC\\server\\share\\pics\\cat.png"},
    {"UncShareOnly", u"\\\\server\\share", u"\\\\?\\UNC\\server\\share\\"},
    {"UncForwardSlashes", u"//server/share/cat.png", u"\\\\?\\UNC\\server\\share\\cat.png"},
    {"UncDotDotStopsAtTheShare", u"\\\\server\\share\\a\\..\\..\\cat.png",
     u"\\\\?\\UNC\\server\\share\\cat.png"},
    {"NonAsciiNames", u"C:\\Users\\Zo\u00eb\\\u4e2d\\\U0001F389.png",
     u"\\\\?\\C:\\Users\\Zo\u00eb\\\u4e2d\\\U0001F389.png"},
    {"AlreadyExtended", u"\\\\?\\C:\\pics\\..\\cat.png", u"\\\\?\\C:\\pics\\..\\cat.png"},
    {"AlreadyExtendedUnc", u"\\\\?\\UNC\\server\\share\\a/b", u"\\\\?\\UNC\\server\\share\\a/b"},
    {"DevicePath", u"\\\\.\\pipe\\name", u"\\\\.\\pipe\\name"},
    {"RelativeStaysRelative", u"pics/cat.png", u"pics\\cat.png"},
    {"RootRelativeStays", u"\\pics\\cat.png", u"\\pics\\cat.png"},
    {"DriveRelativeStays", u"C:cat.png", u"C:cat.png"},
    {"UncWithoutShareStays", u"\\\\server", u"\\\\server"},
    {"Empty", u"", u""},
};

class ExtendedLengthPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(ExtendedLengthPath, Converts) {
  EXPECT_EQ(extended_length_path(GetParam().full), GetParam().extended);
}

INSTANTIATE_TEST_SUITE_P(Paths, ExtendedLengthPath, ::testing::ValuesIn(kPaths),
                         chunkveil_testing::CaseName());

TEST(ExtendedLengthPathLong, KeepsEveryPartOfAPathBeyondMaxPath) {
  std::u16string full = u"C:";
  // Each round adds 8 characters, so the path has 2 + 40 * 8 = 322. Letters repeat after 26
  // folders.
  for (int i = 0; i < 40; ++i)
    full += u"\\folder" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26));
  ASSERT_GT(full.size(), 260u);
  // Nothing here needs normalizing, so the result may differ from the input by the prefix alone.
  EXPECT_EQ(extended_length_path(std::u16string_view(full)), u"\\\\?\\" + full);
}

#ifdef _WIN32
// The system's part: GetFullPathNameW makes the path absolute against the current folder.
TEST(WidePath, RelativePathsBecomeExtendedAbsolutePaths) {
  wchar_t current[32768];
  const DWORD length = GetCurrentDirectoryW(32768, current);
  ASSERT_GT(length, 0u);
  std::wstring base(current, length);
  // A drive root already ends with a separator, other folders do not. With exactly one at the end,
  // which the conversion keeps, the expected names can be appended directly.
  if (!base.ends_with(L'\\'))
    base += L'\\';
  const std::wstring extended_base = extended_length_path(std::wstring_view(base));
  struct Case {
    std::string path;
    std::wstring expected;
  };
  const Case cases[] = {
      {"cat.png", extended_base + L"cat.png"},
      {"pics/./sub/../cat.png", extended_base + L"pics\\cat.png"},
      {".\\pics\\", extended_base + L"pics\\"},
      {"C:\\pics\\cat.png", L"\\\\?\\C:\\pics\\cat.png"},
      {"\\\\server\\share\\cat.png", L"\\\\?\\UNC\\server\\share\\cat.png"},
      {"\\\\?\\C:\\keep\\..\\as\\is", L"\\\\?\\C:\\keep\\..\\as\\is"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto wide = wide_path("Could not read", c.path);
    ASSERT_TRUE(wide) << describe(wide.error());
    EXPECT_EQ(*wide, c.expected);
  }
  // Built in pieces because a string made from a plain literal would end at the zero character.
  std::string with_nul = "a";
  with_nul += '\0';
  with_nul += "b";
  const auto not_a_name = wide_path("Could not read", with_nul);
  // Stops the test here on success, since error() may only be read when there is no value.
  ASSERT_FALSE(not_a_name);
  EXPECT_EQ(not_a_name.error(), IoError(ErrorKind::InvalidInput, "Could not read \"" + with_nul +
                                                                     "\": Not a valid file name"));
}

// A file whose full path is far beyond MAX_PATH, written and read back by relative path.
TEST(WidePath, FilesBeyondMaxPathAreWrittenAndRead) {
  chunkveil_testing::TempDir dir;
  // The prefix is added by hand, so the setup does not rely on wide_path, which is under test.
  const std::wstring base = L"\\\\?\\" + dir.path().wstring();
  // Folder names of 200 characters; each is made and removed by its extended path.
  const std::string name(200, 'n');
  std::vector<std::wstring> folders;
  std::string relative;
  for (int i = 0; i < 3; ++i) {
    // The reference is used only to build the new string, which is complete before push_back can
    // reallocate the vector and invalidate it.
    const std::wstring& parent = folders.empty() ? base : folders.back();
    folders.push_back(parent + L"\\" + std::wstring(name.begin(), name.end()) + std::to_wstring(i));
    ASSERT_TRUE(CreateDirectoryW(folders.back().c_str(), nullptr)) << GetLastError();
    // Three parts of 202 characters give 606, so the relative path alone is beyond MAX_PATH.
    relative += name + std::to_string(i) + "/";
  }
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const std::uint8_t bytes[] = {1, 2, 3};
  // Both results are only stored for now: a failed ASSERT leaves the test at once and would skip
  // restoring the current folder and the removals below.
  const auto written = replace_file(relative + "cat.png", bytes);
  const auto read = read_whole_file(relative + "cat.png");
  std::filesystem::current_path(previous);
  // Deleting by the full extended path also shows that the relative name led to exactly this
  // place.
  const bool removed = DeleteFileW((folders.back() + L"\\cat.png").c_str()) != 0;
  // Innermost first, because RemoveDirectoryW removes only empty folders.
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
    RemoveDirectoryW(folder->c_str());
  ASSERT_TRUE(written) << describe(written.error());
  ASSERT_TRUE(read) << describe(read.error());
  EXPECT_EQ(std::vector<std::uint8_t>(read->begin(), read->end()),
            std::vector<std::uint8_t>(std::begin(bytes), std::end(bytes)));
  EXPECT_TRUE(removed);
}
#endif

}  // namespace
}  // namespace chunkveil
