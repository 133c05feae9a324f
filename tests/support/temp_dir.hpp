// A fresh, empty folder for one test, removed with everything in it when the test is done.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace chunkveil_testing {

class TempDir {
 public:
  // Creates the folder in the system's temporary folder; fails the calling test when it cannot.
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // The names of every entry below the folder, relative and sorted.
  [[nodiscard]] std::vector<std::string> listing() const;

 private:
  std::filesystem::path path_;
};

}  // namespace chunkveil_testing
