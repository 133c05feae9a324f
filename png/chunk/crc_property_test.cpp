// Every CRC path against the byte-wise reference over random data: all lengths from 0 to 4096,
// odd start offsets (unaligned loads), random registers and input split over several calls; the
// copying paths also copy exactly the bytes they read, wherever source and target lie.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "png/chunk/chunk_type.hpp"
#include "png/chunk/crc.hpp"
#include "png/chunk/internal/crc_paths.hpp"

namespace chunkveil {
namespace crc_paths {

// Shown in test listings by its name, not its bytes.
void PrintTo(const Path& path, std::ostream* os) {
  *os << path.name;
}

}  // namespace crc_paths
namespace {

// Every path of this build, and the public functions that pick one.
std::vector<crc_paths::Path> paths_under_test() {
  std::vector<crc_paths::Path> paths(crc_paths::all().begin(), crc_paths::all().end());
  paths.push_back({"crc_update",
                   [](std::uint32_t crc, std::span<const std::uint8_t> bytes) noexcept {
                     return crc_update(crc, bytes);
                   },
                   crc_update_copy, true});
  return paths;
}

class CrcPathTest : public testing::TestWithParam<crc_paths::Path> {
 protected:
  void SetUp() override {
    if (!GetParam().available)
      GTEST_SKIP() << GetParam().name << " is not available on this processor";
  }

  std::vector<std::uint8_t> random_bytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (auto& byte : bytes)
      byte = static_cast<std::uint8_t>(random_());
    return bytes;
  }

  std::mt19937 random_{20240601};
};

TEST_P(CrcPathTest, MatchesBytewiseForEveryLengthAndOddOffset) {
  constexpr std::size_t kMaxLength = 4096;
  const std::vector<std::uint8_t> data = random_bytes(kMaxLength + 16);
  for (const std::size_t offset : {1u, 3u, 13u}) {
    for (std::size_t length = 0; length <= kMaxLength; ++length) {
      const auto bytes = std::span(data).subspan(offset, length);
      const std::uint32_t start = static_cast<std::uint32_t>(random_());
      ASSERT_EQ(GetParam().update(start, bytes), crc_paths::bytewise(start, bytes))
          << "length " << length << ", offset " << offset << ", register " << start;
    }
  }
}

TEST_P(CrcPathTest, SplitCallsGiveTheRegisterOfOneCall) {
  const std::vector<std::uint8_t> data = random_bytes(3 * 4096 + 7);
  const std::uint32_t whole = crc_paths::bytewise(0xFFFFFFFFu, data);
  for (int round = 0; round < 200; ++round) {
    std::uint32_t crc = 0xFFFFFFFFu;
    std::span<const std::uint8_t> rest(data);
    while (!rest.empty()) {
      const std::size_t cut = std::min<std::size_t>(rest.size(), random_() % 300);
      crc = GetParam().update(crc, rest.first(cut));
      rest = rest.subspan(cut);
    }
    ASSERT_EQ(crc, whole) << "round " << round;
  }
}

TEST_P(CrcPathTest, GivesTheStandardCheckValues) {
  // CRC-32/ISO-HDLC check value, and the CRC of the end chunk's type (PNG standard).
  const std::string check = "123456789";
  EXPECT_EQ(GetParam().update(0xFFFFFFFFu, bytes_of(check)) ^ 0xFFFFFFFFu, 0xCBF43926u);
  EXPECT_EQ(GetParam().update(0xFFFFFFFFu, bytes_of("IEND")) ^ 0xFFFFFFFFu, 0xAE426082u);
  // A long run of one byte value: all 64-byte blocks alike, so a wrong fold constant shows.
  const std::vector<std::uint8_t> ones(1 << 16, 0xFF);
  EXPECT_EQ(GetParam().update(0u, ones), crc_paths::bytewise(0u, ones));
}

INSTANTIATE_TEST_SUITE_P(AllPaths, CrcPathTest, testing::ValuesIn(paths_under_test()),
                         [](const auto& path) { return std::string(path.param.name); });

using CrcCopyPathTest = CrcPathTest;

TEST_P(CrcCopyPathTest, CopiesExactlyTheBytesAndMatchesBytewise) {
  constexpr std::size_t kMaxLength = 4096;
  constexpr std::uint8_t kGuard = 0x5C;
  std::mt19937 random(20240602);
  std::vector<std::uint8_t> data(kMaxLength + 16);
  for (auto& byte : data)
    byte = static_cast<std::uint8_t>(random());
  std::vector<std::uint8_t> target(kMaxLength + 32);
  // Source and target off every alignment, each in its own way.
  for (const auto& [from_offset, to_offset] : {std::pair{1u, 7u}, {3u, 16u}, {13u, 5u}}) {
    for (std::size_t length = 0; length <= kMaxLength; ++length) {
      std::fill(target.begin(), target.end(), kGuard);
      const auto from = std::span<const std::uint8_t>(data).subspan(from_offset, length);
      const auto to = std::span(target).subspan(to_offset, length);
      const std::uint32_t start = static_cast<std::uint32_t>(random());
      ASSERT_EQ(GetParam().update_copy(start, from, to), crc_paths::bytewise(start, from))
          << "length " << length << ", offsets " << from_offset << " and " << to_offset;
      ASSERT_TRUE(std::equal(from.begin(), from.end(), to.begin())) << "length " << length;
      ASSERT_TRUE(std::all_of(target.begin(), target.begin() + to_offset,
                              [](std::uint8_t b) { return b == kGuard; }));
      ASSERT_TRUE(std::all_of(target.begin() + static_cast<std::ptrdiff_t>(to_offset + length),
                              target.end(), [](std::uint8_t b) { return b == kGuard; }))
          << "written past the end at length " << length;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllPaths, CrcCopyPathTest, testing::ValuesIn(paths_under_test()),
                         [](const auto& path) { return std::string(path.param.name) + "_copy"; });

}  // namespace
}  // namespace chunkveil
