// The command on files and folders whose names are not ASCII: the path argument reaches the file
// system unchanged, on Windows through the wide (UTF-16) calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "png/png.hpp"
#include "tests/support/corpus.hpp"
#include "tests/support/files.hpp"
#include "tests/support/png_fixtures.hpp"
#include "tests/support/system/os_errors.hpp"
#include "tests/support/system/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace chunkveil {
namespace {

using chunkveil_testing::TempDir;

// Names in UTF-8: Latin-1 and CJK letters (two and three bytes) and a letter beyond the BMP (four
// bytes, a surrogate pair on Windows).
const std::string kFolder = "Ordner \xC3\xBC \xE6\x96\x87\xE4\xBB\xB6";
const std::string kImage = "bild \xC3\xA4 \xE4\xB8\xAD \xF0\x9F\x98\x80.png";

std::filesystem::path fs_path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

TEST(UnicodeNames, ImageInANamedFolderIsReadAndItsOutputWrittenBesideIt) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / fs_path(kFolder));
  const chunkveil_testing::Bytes input = chunkveil_testing::small_png();
  chunkveil_testing::write_file(dir.path() / fs_path(kFolder) / fs_path(kImage), input);

  const auto run = chunkveil_testing::run_process(
      CHUNKVEIL_EXE, {kFolder + "/" + kImage, "flag text"}, dir.path());

  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{kFolder, kFolder + "/" + kImage,
                                                     kFolder + "/encoded " + kImage}));
  const chunkveil_testing::Bytes output = chunkveil_testing::read_file_bytes(
      dir.path() / fs_path(kFolder) / fs_path("encoded " + kImage));
  const auto png = Png::parse(output);
  ASSERT_TRUE(png.has_value()) << describe(png.error());
  EXPECT_TRUE(png->find_chunk("IHDR").has_value());
}

TEST(UnicodeNames, MissingFileIsNamedInTheStopMessageAsGiven) {
  TempDir dir;
  const std::string missing = kFolder + "/" + kImage;

  const auto run =
      chunkveil_testing::run_process(CHUNKVEIL_EXE, {missing, "flag text"}, dir.path());

  chunkveil_testing::expect_fatal_stop(
      run,
      "NotFound: Could not read \"" + missing +
          "\": " + chunkveil_testing::os_error_text(chunkveil_testing::FileFailure::FolderNotFound),
      std::string());
  EXPECT_EQ(dir.listing(), std::vector<std::string>{});
}

// chunkveil-reveal names each file as it was given: letters of any script are no escape matter.
TEST(UnicodeNames, TheRevealOfSeveralFilesNamesEachAsGiven) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / fs_path(kFolder));
  const std::string image = kFolder + "/" + kImage;
  chunkveil_testing::write_file(dir.path() / fs_path(image), chunkveil_testing::small_png());
  ASSERT_EQ(chunkveil_testing::run_process(CHUNKVEIL_EXE, {image, "flag \xC3\xBC text"}, dir.path())
                .exit_code,
            0);
  const std::string encoded = kFolder + "/encoded " + kImage;
  const std::string missing = kFolder + "/" + "\xE6\x96\x87.png";

  const auto run =
      chunkveil_testing::run_process(CHUNKVEIL_REVEAL_EXE, {encoded, missing, encoded}, dir.path());

  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, encoded + ": flag \xC3\xBC text\n" + encoded + ": flag \xC3\xBC text\n");
  EXPECT_EQ(run.err,
            "chunkveil-reveal: NotFound: Could not read \"" + missing + "\": " +
                chunkveil_testing::os_error_text(chunkveil_testing::FileFailure::FileNotFound) +
                "\n");
}

}  // namespace
}  // namespace chunkveil
