#include "png/chunk/chunk_ref.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "png/chunk/chunk.hpp"
#include "png/png.hpp"
#include "tests/support/corpus.hpp"
#include "tests/support/fatal_stop_matcher.hpp"
#include "tests/support/files.hpp"
#include "tests/support/png_fixtures.hpp"
#include "tests/support/reserved_region.hpp"

namespace chunkveil {
namespace {

using chunkveil_testing::Bytes;
using chunkveil_testing::RawChunk;
using chunkveil_testing::ref_over;
using chunkveil_testing::ReservedRegion;
using chunkveil_testing::serialize;

Bytes counting_data(std::size_t n) {
  Bytes data(n);
  for (std::size_t i = 0; i < n; ++i)
    data[i] = static_cast<std::uint8_t>(i);
  return data;
}

TEST(ChunkRef, AccessorsReadTheFieldsInPlace) {
  // 258 data bytes: the length field 00 00 01 02 tells big-endian from little-endian.
  const Bytes bytes = serialize({"tEXt", counting_data(258), 0xA1B2C3D4u});
  const ChunkRef ref = ref_over(bytes);
  EXPECT_EQ(ref.length(), 0x102u);
  EXPECT_EQ(ref.chunk_type(), "tEXt");
  EXPECT_EQ(ref.type_bytes().data(), bytes.data() + 4);
  EXPECT_EQ(ref.data().data(), bytes.data() + 8);
  EXPECT_EQ(ref.data().size(), 258u);
  EXPECT_EQ(ref.crc(), 0xA1B2C3D4u);
  EXPECT_EQ(ref.crc_bytes().data(), bytes.data() + 8 + 258);
  EXPECT_EQ(ref.crc_covered().data(), bytes.data() + 4);
  EXPECT_EQ(ref.crc_covered().size(), 262u);
  EXPECT_EQ(ref.bytes().data(), bytes.data());
  EXPECT_EQ(ref.bytes().size(), bytes.size());
}

TEST(ChunkRef, ZeroLengthChunkCoversTheTypeAlone) {
  const Bytes bytes = serialize({"IEND", {}});
  const ChunkRef ref = ref_over(bytes);
  EXPECT_EQ(ref.length(), 0u);
  EXPECT_TRUE(ref.data().empty());
  EXPECT_EQ(ref.crc(), 0xAE426082u);
  EXPECT_EQ(ref.crc_covered().size(), 4u);
  EXPECT_EQ(ref.bytes().size(), 12u);
}

TEST(CrcReportLine, NothingWhenTheStoredCrcMatches) {
  const Bytes bytes = serialize({"IDAT", counting_data(100)});
  EXPECT_EQ(crc_report_line(0, ref_over(bytes)), std::nullopt);
  const Bytes end = serialize({"IEND", {}});
  EXPECT_EQ(crc_report_line(7, ref_over(end)), std::nullopt);
}

// Chunk number in decimal; length and both CRCs in upper-case hexadecimal without prefix or
// padding, zero as "0"; a single blank after the number, a comma and a blank before each later
// field; one line feed at the end.
TEST(CrcReportLine, ExactFormat) {
  struct Case {
    std::size_t number;
    std::string_view type;
    Bytes data;
    std::uint32_t stored_crc;
    std::string line;
  };
  const Case cases[] = {
      {2, "IDAT", Bytes(8192, 0), 0x0012ABCDu,
       "CRC failed. Chunk #: 2 Chunk type: IDAT, Chunk length: 2000, Chunk crc: 12ABCD, "
       "Calculated crc: 3D0FB74F\n"},
      {0,
       "IEND",
       {},
       0u,
       "CRC failed. Chunk #: 0 Chunk type: IEND, Chunk length: 0, Chunk crc: 0, "
       "Calculated crc: AE426082\n"},
      // A calculated CRC below 0x10000000 prints seven digits.
      {1234567,
       "tEXt",
       {33},
       0xFFFFFFFFu,
       "CRC failed. Chunk #: 1234567 Chunk type: tEXt, Chunk length: 1, Chunk crc: FFFFFFFF, "
       "Calculated crc: 32FCAB9\n"},
      // Lower-case type letters are printed as they are.
      {10, "ruSt", Bytes(0xAB, 1), 0xAE426082u,
       "CRC failed. Chunk #: 10 Chunk type: ruSt, Chunk length: AB, Chunk crc: AE426082, "
       "Calculated crc: 1FF19766\n"},
  };
  for (const Case& c : cases) {
    const Bytes bytes = serialize({c.type, c.data, c.stored_crc});
    const auto line = crc_report_line(c.number, ref_over(bytes));
    ASSERT_TRUE(line.has_value()) << c.line;
    EXPECT_EQ(*line, c.line);
  }
}

// Chunk::from_ref takes the type and data only: length and CRC are computed anew.
TEST(ChunkFromRef, RecomputesLengthAndCrc) {
  const Bytes text{'T', 'i', 't', 'l', 'e', 0, 'x'};
  const Bytes sound = serialize({"tEXt", text});
  const Bytes bad_crc = serialize({"tEXt", text, 0xDEADBEEFu});
  const Chunk from_bad = Chunk::from_ref(ref_over(bad_crc));
  EXPECT_EQ(Bytes(from_bad.bytes().begin(), from_bad.bytes().end()), sound);

  // A hand-made ref whose length field disagrees with its data view: the view decides.
  const Bytes wrong_length = serialize({"tEXt", text, std::nullopt, 0xFFFFFFFFu});
  const Chunk from_wrong = Chunk::from_ref(ref_over(wrong_length));
  EXPECT_EQ(Bytes(from_wrong.bytes().begin(), from_wrong.bytes().end()), sound);
}

// Over every chunk of every image in the shared corpus, rebuilding gives the same bytes.
TEST(ChunkFromRef, RebuildsEveryCorpusChunkByteForByte) {
  CORPUS_OR_SKIP();
  const auto images = chunkveil_testing::corpus_images();
  ASSERT_FALSE(images.empty());
  std::size_t chunks = 0;
  for (const auto& path : images) {
    SCOPED_TRACE(path.string());
    const Bytes file = chunkveil_testing::read_file_bytes(path);
    auto png = Png::parse(file);
    ASSERT_TRUE(png.has_value()) << png.error().message;
    auto walk = png->chunks();
    while (const auto ref = walk.next()) {
      const Chunk chunk = Chunk::from_ref(*ref);
      ASSERT_EQ(Bytes(chunk.bytes().begin(), chunk.bytes().end()),
                Bytes(ref->bytes().begin(), ref->bytes().end()))
          << ref->chunk_type();
      ++chunks;
    }
  }
  EXPECT_GT(chunks, images.size());
}

// A chunk that reading accepts but a Chunk cannot hold (2^31 data bytes) stops the process with
// the length error. The data view lies over reserved address space with no memory behind it,
// so the stop must come from the length alone.
TEST(ChunkFromRefDeathTest, DataOfTwoGibStopsWithTheLengthError) {
  ReservedRegion region(std::size_t{1} << 31);
  if (!region.ok())
    GTEST_SKIP() << "cannot reserve 2 GiB of address space";
  const std::array<std::uint8_t, 8> header{0x80, 0x00, 0x00, 0x00, 'I', 'D', 'A', 'T'};
  const std::array<std::uint8_t, 4> crc{};
  const ChunkRef ref(header, region.view(std::size_t{1} << 31), crc);
  EXPECT_EXIT((void)Chunk::from_ref(ref), ::testing::ExitedWithCode(101),
              chunkveil_testing::IsFatalStopAt(
                  "chunk_ref_test.cpp",
                  "InvalidData: Chunk data is too long.\nMax: 0x80000000\nLen: 0x80000000"));
}

}  // namespace
}  // namespace chunkveil
