/*
 * Looks the image folder up afresh on each call and walks it recursively, so a missing folder
 * yields an empty list.
 */
#include "tests/support/corpus.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace chunkveil_testing {

std::optional<std::filesystem::path> corpus_dir() {
  // A trailing slash in CHUNKVEIL_SOURCE_DIR would make parent_path() strip only the slash.
  const std::filesystem::path dir =
      std::filesystem::path(CHUNKVEIL_SOURCE_DIR).parent_path() / "shared" / "corpus";
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec))
    return std::nullopt;
  return dir;
}

std::vector<std::filesystem::path> corpus_images() {
  std::vector<std::filesystem::path> images;
  const auto dir = corpus_dir();
  if (!dir)
    return images;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(*dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".png") {
      images.push_back(entry.path());
    }
  }
  // Directory iteration order is unspecified; sorting makes the list repeatable.
  std::sort(images.begin(), images.end());
  return images;
}

}  // namespace chunkveil_testing
