// Replays every saved input of tests/data/regress/<target>/ through the check that the fuzz
// target <target> runs, in every build: an input that once broke a property must keep every
// property now. Each file is a test of its own, named after the folder and the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fuzz/checks.hpp"
#include "tests/support/files.hpp"

namespace chunkveil::fuzzing {
namespace {

using Check = std::optional<std::string> (*)(std::span<const std::uint8_t>);

const std::map<std::string, Check>& checks() {
  static const std::map<std::string, Check> by_target = {
      {"reader", check_reader},
      {"cursor", check_cursor},
      {"reveal", check_reveal},
  };
  return by_target;
}

std::vector<std::filesystem::path> saved_inputs() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(CHUNKVEIL_REGRESS_DIR)) {
    if (entry.is_regular_file())
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class SavedInput : public ::testing::TestWithParam<std::filesystem::path> {};

TEST_P(SavedInput, KeepsEveryProperty) {
  const std::filesystem::path& file = GetParam();
  const std::string target = file.parent_path().filename().string();
  const auto check = checks().find(target);
  ASSERT_NE(check, checks().end()) << file << " lies in no folder named after a fuzz target";

  const chunkveil_testing::Bytes input = chunkveil_testing::read_file_bytes(file);
  const auto fault = check->second(input);
  EXPECT_FALSE(fault) << *fault;
}

std::string test_name(const ::testing::TestParamInfo<std::filesystem::path>& info) {
  std::string name =
      info.param.parent_path().filename().string() + "_" + info.param.filename().string();
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
      '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Regress, SavedInput, ::testing::ValuesIn(saved_inputs()), test_name);

TEST(Regress, HoldsAnInputForEveryTarget) {
  for (const auto& [target, check] : checks()) {
    const auto files = saved_inputs();
    EXPECT_TRUE(
        std::any_of(files.begin(), files.end(),
                    [&](const auto& file) { return file.parent_path().filename() == target; }))
        << "no saved input for the fuzz target " << target;
  }
}

}  // namespace
}  // namespace chunkveil::fuzzing
