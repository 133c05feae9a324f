// The shared test images (PngSuite and libpng's test images) in ../shared/corpus/ beside the
// project. A clone elsewhere has none: tests that need them skip with CORPUS_OR_SKIP().
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace chunkveil_testing {

// The corpus folder, or nothing when it is absent.
std::optional<std::filesystem::path> corpus_dir();

// Every *.png file below the corpus folder, sorted; empty when the corpus is absent.
std::vector<std::filesystem::path> corpus_images();

}  // namespace chunkveil_testing

#define CORPUS_OR_SKIP()                                                                    \
  do {                                                                                      \
    if (!::chunkveil_testing::corpus_dir()) {                                               \
      GTEST_SKIP() << "Shared test images not found (expected ../shared/corpus beside the " \
                      "project); the project's own fixtures cover this behaviour.";         \
    }                                                                                       \
  } while (false)
