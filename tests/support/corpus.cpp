#include "tests/support/corpus.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace chunkveil_testing {

using namespace chunkveil;

std::optional<std::filesystem::path> corpus_dir() {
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
  std::sort(images.begin(), images.end());
  return images;
}

Bytes read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace chunkveil_testing
