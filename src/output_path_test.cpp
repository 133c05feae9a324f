#include "src/output_path.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace chunkveil {
namespace {

struct NameCase {
  std::string_view input;
  std::string_view output;
};

TEST(EncodedOutputPath, PrefixGoesInFrontOfTheFileNameOnly) {
  const NameCase cases[] = {
      {"cat.png", "encoded cat.png"},
      {"imgs/cat.png", "imgs/encoded cat.png"},
      {"a/b/c/cat.png", "a/b/c/encoded cat.png"},
      {"/home/me/cat.png", "/home/me/encoded cat.png"},
      {"/cat.png", "/encoded cat.png"},
      {"./cat.png", "./encoded cat.png"},
      {"../up/cat.png", "../up/encoded cat.png"},
      {"imgs//cat.png", "imgs//encoded cat.png"},
      // Dots and blanks in folder names do not count as the start of the file name.
      {"my pics.d/cat", "my pics.d/encoded cat"},
      {"my cat.png", "encoded my cat.png"},
      {"encoded cat.png", "encoded encoded cat.png"},
      {"\xc3\xa9t\xc3\xa9/\xc3\xa9.png", "\xc3\xa9t\xc3\xa9/encoded \xc3\xa9.png"},
      // A path that ends in a separator names no file; the prefix still lands after it.
      {"imgs/", "imgs/encoded "},
      {"", "encoded "},
#ifdef _WIN32
      {"imgs\\cat.png", "imgs\\encoded cat.png"},
      {"C:\\imgs\\cat.png", "C:\\imgs\\encoded cat.png"},
      {"C:cat.png", "C:encoded cat.png"},
      {"imgs/sub\\cat.png", "imgs/sub\\encoded cat.png"},
#else
      // A backslash and a colon are ordinary file-name characters here.
      {"imgs\\cat.png", "encoded imgs\\cat.png"},
      {"C:cat.png", "encoded C:cat.png"},
      {"dir/a\\b.png", "dir/encoded a\\b.png"},
#endif
  };
  for (const NameCase& c : cases)
    EXPECT_EQ(encoded_output_path(c.input), c.output) << "input: \"" << c.input << '"';
}

}  // namespace
}  // namespace chunkveil
