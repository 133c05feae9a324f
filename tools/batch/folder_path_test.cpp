/*
 * Checks the joined path for folders with and without a separator at the end, the root included.
 */
#include "tools/batch/folder_path.hpp"

#include <gtest/gtest.h>

namespace chunkveil {
namespace {

TEST(PathInFolder, JoinsWithOneSeparator) {
  EXPECT_EQ(path_in_folder("out", "red.png"), "out/red.png");
  EXPECT_EQ(path_in_folder("out/", "red.png"), "out/red.png");
  EXPECT_EQ(path_in_folder("/", "red.png"), "/red.png");
  EXPECT_EQ(path_in_folder("a/b", "manifest.tsv"), "a/b/manifest.tsv");
#ifdef _WIN32
  // "C:/red.png" would name the drive's root, not its current folder.
  EXPECT_EQ(path_in_folder("out\\", "red.png"), "out\\red.png");
  EXPECT_EQ(path_in_folder("C:", "red.png"), "C:red.png");
#endif
}

}  // namespace
}  // namespace chunkveil
