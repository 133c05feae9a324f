// read_whole_file with a limit: a file or a stream of more bytes than the limit is refused, one of
// exactly the limit is read whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.hpp"
#include "tests/support/expect_error.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace chunkveil {
namespace {

using chunkveil_testing::expect_error;

TEST(ReadLimit, AFileOfTheLimitIsReadAndOneByteMoreIsRefused) {
  chunkveil_testing::TempDir dir;
  const std::string path = (dir.path() / "ten").string();
  chunkveil_testing::write_file(dir.path() / "ten", std::vector<unsigned char>(10, 0x5A));

  const auto whole = read_whole_file(path, 10);
  ASSERT_TRUE(whole.has_value()) << describe(whole.error());
  EXPECT_EQ(whole->size(), 10u);
  expect_error(read_whole_file(path, 9), ErrorKind::InvalidInput,
               "Could not read \"" + path + "\": Larger than the limit of 9 bytes");
  expect_error(read_whole_file(path, 0), ErrorKind::InvalidInput,
               "Could not read \"" + path + "\": Larger than the limit of 0 bytes");
}

#ifndef _WIN32
// A device gives no size: the read stops at the first byte past the limit.
TEST(ReadLimit, AnEndlessDeviceIsRefusedAtTheLimit) {
  expect_error(read_whole_file("/dev/zero", 100'000), ErrorKind::InvalidInput,
               "Could not read \"/dev/zero\": Larger than the limit of 100000 bytes");
  const auto empty = read_whole_file("/dev/null", 0);
  ASSERT_TRUE(empty.has_value()) << describe(empty.error());
  EXPECT_TRUE(empty->empty());
}
#endif

}  // namespace
}  // namespace chunkveil
