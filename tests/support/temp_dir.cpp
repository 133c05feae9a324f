/*
 * Makes a randomly named folder under the system's temporary folder, lists its contents
 * recursively for comparisons, and deletes everything when the object goes out of scope.
 */
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <system_error>

namespace chunkveil_testing {

TempDir::TempDir() {
  std::random_device entropy;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("chunkveil-test-" + std::to_string(entropy()));
    // create_directory returns false for a folder that already exists, so a taken name leads to
    // another draw, not to a shared folder.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  ADD_FAILURE() << "cannot create a temporary folder in " << base;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty())
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::listing() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_)) {
    names.push_back(std::filesystem::relative(entry.path(), path_).generic_string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace chunkveil_testing
