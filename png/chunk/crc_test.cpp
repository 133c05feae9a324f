#include "png/chunk/crc.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "png/chunk/chunk_type.hpp"
#include "tests/support/png_fixtures.hpp"

namespace chunkveil {
namespace {

using chunkveil_testing::Bytes;
using chunkveil_testing::bytes_of_text;

// Entries of the standard table for the reflected polynomial 0xEDB88320, as printed in the PNG
// standard's sample code and in every CRC-32/ISO-HDLC implementation.
TEST(CrcTable, KnownEntries) {
  EXPECT_EQ(kCrcTable[0], 0x00000000u);
  EXPECT_EQ(kCrcTable[1], 0x77073096u);
  EXPECT_EQ(kCrcTable[2], 0xEE0E612Cu);
  EXPECT_EQ(kCrcTable[128], 0xEDB88320u);
  EXPECT_EQ(kCrcTable[255], 0x2D02EF8Du);
}

// Check values of CRC-32/ISO-HDLC, the CRC the PNG standard prescribes.
TEST(Crc32, KnownAnswers) {
  struct Case {
    Bytes input;
    std::uint32_t crc;
  };
  const Case cases[] = {
      {{}, 0x00000000u},
      {bytes_of_text("123456789"), 0xCBF43926u},
      {bytes_of_text("IEND"), 0xAE426082u},
      {bytes_of_text("a"), 0xE8B7BE43u},
      {bytes_of_text("The quick brown fox jumps over the lazy dog"), 0x414FA339u},
      {Bytes(32, 0x00), 0x190A55ADu},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crc32(c.input), c.crc) << std::string(c.input.begin(), c.input.end());
  }
}

// crc_update is the bare register step: no preset and no final inversion.
TEST(CrcUpdate, HasNoPresetAndNoInversion) {
  const auto check = bytes_of("123456789");
  EXPECT_EQ(crc_update(0xFFFFFFFFu, check), 0xCBF43926u ^ 0xFFFFFFFFu);
  EXPECT_EQ(crc_update(0u, {}), 0u);
  EXPECT_EQ(crc_update(0x12345678u, {}), 0x12345678u);
  // From a zero register, a zero byte leaves the register zero (table entry 0 is 0).
  const std::array<std::uint8_t, 3> zeros{};
  EXPECT_EQ(crc_update(0u, zeros), 0u);
}

// Feeding the bytes in two calls, split anywhere, gives the register of one call.
TEST(CrcUpdate, SplitCallsEqualOneCall) {
  const auto text = bytes_of("The quick brown fox jumps over the lazy dog");
  for (const std::uint32_t start : {0xFFFFFFFFu, 0u, 0xA5A5A5A5u}) {
    const std::uint32_t whole = crc_update(start, text);
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      EXPECT_EQ(crc_update(crc_update(start, text.first(cut)), text.subspan(cut)), whole)
          << "start " << start << " cut " << cut;
    }
  }
}

// The stored field is read most significant byte first.
TEST(CrcMatches, ReadsStoredBytesBigEndian) {
  const auto covered = bytes_of("IEND");
  struct Case {
    std::array<std::uint8_t, 4> stored;
    bool matches;
  };
  const Case cases[] = {
      {{0xAE, 0x42, 0x60, 0x82}, true},
      {{0x82, 0x60, 0x42, 0xAE}, false},  // the same value stored little-endian
      {{0xAE, 0x42, 0x60, 0x83}, false},  // lowest bit flipped
      {{0x2E, 0x42, 0x60, 0x82}, false},  // highest bit flipped
      {{0x00, 0x00, 0x00, 0x00}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crc_matches(c.stored, covered), c.matches)
        << std::hex << int{c.stored[0]} << ' ' << int{c.stored[3]};
  }
}

TEST(CrcMatches, CoveredBytesDecide) {
  const std::array<std::uint8_t, 4> stored{0xCB, 0xF4, 0x39, 0x26};
  EXPECT_TRUE(crc_matches(stored, bytes_of("123456789")));
  EXPECT_FALSE(crc_matches(stored, bytes_of("123456788")));
  EXPECT_FALSE(crc_matches(stored, bytes_of("12345678")));
  const std::array<std::uint8_t, 4> zero{};
  EXPECT_TRUE(crc_matches(zero, {}));
  // A CRC whose lowest bit is 1 (crc32("a") == 0xE8B7BE43), and the same with that bit cleared.
  EXPECT_TRUE(crc_matches(std::array<std::uint8_t, 4>{0xE8, 0xB7, 0xBE, 0x43}, bytes_of("a")));
  EXPECT_FALSE(crc_matches(std::array<std::uint8_t, 4>{0xE8, 0xB7, 0xBE, 0x42}, bytes_of("a")));
}

}  // namespace
}  // namespace chunkveil
