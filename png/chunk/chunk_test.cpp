#include "png/chunk/chunk.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "png/chunk/chunk_type.hpp"
#include "png/chunk/crc.hpp"
#include "tests/support/expect_error.hpp"
#include "tests/support/png_fixtures.hpp"
#include "tests/support/reserved_region.hpp"

namespace chunkveil {
namespace {

using chunkveil_testing::Bytes;
using chunkveil_testing::expect_error;
using chunkveil_testing::ReservedRegion;

Bytes bytes_of_chunk(const Chunk& chunk) {
  return Bytes(chunk.bytes().begin(), chunk.bytes().end());
}

TEST(ChunkCreate, EndChunkSerializesToTheTwelveKnownBytes) {
  auto end = Chunk::create(bytes_of("IEND"), {});
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(bytes_of_chunk(*end),
            Bytes(chunkveil_testing::kEndChunk.begin(), chunkveil_testing::kEndChunk.end()));
}

TEST(ChunkCreate, EmptyDataGivesTwelveBytesWhoseCrcCoversTheTypeAlone) {
  auto chunk = Chunk::create(bytes_of("tEXt"), {});
  ASSERT_TRUE(chunk.has_value());
  EXPECT_EQ(bytes_of_chunk(*chunk),
            (Bytes{0x00, 0x00, 0x00, 0x00, 't', 'E', 'X', 't', 0x96, 0x42, 0xC5, 0x85}));
}

TEST(ChunkCreate, HeaderChunkLayout) {
  auto chunk = Chunk::create(bytes_of("IHDR"), chunkveil_testing::ihdr_data());
  ASSERT_TRUE(chunk.has_value());
  EXPECT_EQ(bytes_of_chunk(*chunk),
            (Bytes{0x00, 0x00, 0x00, 0x0D, 'I', 'H', 'D', 'R',                 //
                   0,    0,    0,    1,    0,   0,   0,   1,   8, 0, 0, 0, 0,  //
                   0x3A, 0x7E, 0x9B, 0x55}));
}

// The length field is big-endian, the data is copied unchanged and the CRC is that of the
// type and data bytes, big-endian, right after the data.
TEST(ChunkCreate, LengthDataAndCrcFields) {
  Bytes data(0x012C);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>(i * 7);
  auto chunk = Chunk::create(bytes_of("zTXt"), data);
  ASSERT_TRUE(chunk.has_value());
  const auto bytes = chunk->bytes();
  ASSERT_EQ(bytes.size(), data.size() + 12);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{0x00, 0x00, 0x01, 0x2C}));
  EXPECT_EQ(Bytes(bytes.begin() + 8, bytes.end() - 4), data);
  const std::uint32_t crc = crc32(bytes.subspan(4, data.size() + 4));
  EXPECT_EQ(Bytes(bytes.end() - 4, bytes.end()),
            (Bytes{static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
                   static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)}));
}

TEST(ChunkCreate, ChunkTypeIsAViewOfBytesFourToSevenWithCaseKept) {
  auto chunk = Chunk::create(bytes_of("qoVa"), chunkveil_testing::bytes_of_text("piece"));
  ASSERT_TRUE(chunk.has_value());
  EXPECT_EQ(chunk->chunk_type().data(), chunk->bytes().data() + 4);
  EXPECT_TRUE(type_equals(chunk->chunk_type(), "qoVa"));
}

// The chunk keeps copies: later changes to the sources do not reach it.
TEST(ChunkCreate, CopiesTypeAndData) {
  Bytes type = chunkveil_testing::bytes_of_text("tEXt");
  Bytes data = chunkveil_testing::bytes_of_text("abc");
  auto chunk = Chunk::create(type, data);
  ASSERT_TRUE(chunk.has_value());
  const Bytes before = bytes_of_chunk(*chunk);
  type.assign(4, 'X');
  data.assign(3, 0);
  EXPECT_EQ(bytes_of_chunk(*chunk), before);
  EXPECT_TRUE(type_equals(chunk->chunk_type(), "tEXt"));
}

// Moving hands the same buffer on; nothing is copied.
TEST(ChunkCreate, MoveKeepsTheBuffer) {
  auto chunk = Chunk::create(bytes_of("IDAT"), Bytes(100, 0x5A));
  ASSERT_TRUE(chunk.has_value());
  const auto* start = chunk->bytes().data();
  Chunk moved = std::move(*chunk);
  EXPECT_EQ(moved.bytes().data(), start);
  EXPECT_EQ(moved.bytes().size(), 112u);
}

// Type errors come back exactly as validate_chunk_type gives them.
TEST(ChunkCreate, TypeErrorsPassThroughUnchanged) {
  const Bytes data = chunkveil_testing::bytes_of_text("data");
  struct Case {
    std::string_view type;
    std::string_view message;
  };
  const Case cases[] = {
      {"", "Chunk type is not 4 bytes long. Invalid Chunk type."},
      {"IHD", "Chunk type is not 4 bytes long. Invalid Chunk type."},
      {"IHDRX", "Chunk type is not 4 bytes long. Invalid Chunk type."},
      {"IH1R", "Chunk type contains invalid character. 49"},
      {"IH R", "Chunk type contains invalid character. 32"},
      {"\xC3\xA9XY", "Chunk type contains invalid character. 195"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    auto chunk = Chunk::create(bytes_of(c.type), data);
    expect_error(chunk, ErrorKind::InvalidData, c.message);
    ASSERT_FALSE(chunk.has_value());
    EXPECT_EQ(chunk.error(), validate_chunk_type(bytes_of(c.type)).error());
  }
}

// Data of 2^31 bytes and more is refused before any of it is read: the views lie over reserved
// address space without memory behind it, so a single read would crash the test.
TEST(ChunkCreate, TooLongDataIsRefusedWithoutTouchingIt) {
  const std::size_t four_gib = std::size_t{1} << 32;
  ReservedRegion region(four_gib + 1);
  if (!region.ok())
    GTEST_SKIP() << "cannot reserve 4 GiB of address space";
  struct Case {
    std::size_t size;
    std::string_view digits;
  };
  const Case cases[] = {
      {0x80000000u, "80000000"},
      {0x80000001u, "80000001"},
      {0xFFFFFFFFu, "FFFFFFFF"},
      {four_gib, "100000000"},
      {four_gib + 1, "100000001"},
      // Only the length is ever looked at, so a view longer than the region shows the widest
      // message without any byte behind it being read.
      {std::numeric_limits<std::size_t>::max(), "FFFFFFFFFFFFFFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digits);
    const std::string expected =
        "Chunk data is too long.\nMax: 0x80000000\nLen: 0x" + std::string(c.digits);
    for (const std::string_view type : {"IDAT", "ID1T", "IDA", ""}) {
      // With a bad type as well, the length error is the one reported.
      SCOPED_TRACE(type);
      expect_error(Chunk::create(bytes_of(type), region.view(c.size)), ErrorKind::InvalidData,
                   expected);
    }
  }
}

TEST(ChunkCreate, DataOfTheLargestLengthPassesTheLengthCheck) {
  // 2^31 - 1 bytes are allowed: the length check lets them through to the type check, which a
  // bad type then fails, before any byte of the view (reserved, never readable) is touched.
  const std::size_t largest = 0x7FFFFFFFu;
  ReservedRegion region(largest);
  if (!region.ok())
    GTEST_SKIP() << "cannot reserve 2 GiB of address space";
  expect_error(Chunk::create(bytes_of("IDA"), region.view(largest)), ErrorKind::InvalidData,
               "Chunk type is not 4 bytes long. Invalid Chunk type.");
}

}  // namespace
}  // namespace chunkveil
