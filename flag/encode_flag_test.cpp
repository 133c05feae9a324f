#include "flag/encode_flag.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_order.hpp"
#include "flag/hidden_chunk.hpp"
#include "png/chunk/crc.hpp"
#include "tests/support/fatal_stop_matcher.hpp"
#include "tests/support/png_fixtures.hpp"

namespace chunkveil {
namespace {

using chunkveil_testing::Bytes;
using chunkveil_testing::bytes_of_text;

// A flag of `length` bytes that runs through every byte value, 0xAA included, so a pad byte is
// never told apart from flag data by its value.
Bytes patterned_flag(std::size_t length) {
  Bytes flag(length);
  for (std::size_t i = 0; i < length; ++i)
    flag[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return flag;
}

// One serialized hidden chunk taken apart: its fields, checked for a sound layout and CRC.
struct Opened {
  std::string type;
  Bytes data;  // still masked
};

Opened open_chunk(std::span<const std::uint8_t> bytes) {
  Opened opened;
  if (bytes.size() < 12) {
    ADD_FAILURE() << "a chunk of " << bytes.size() << " bytes";
    return opened;
  }
  const std::uint32_t length = load_be32(bytes.first<4>());
  EXPECT_EQ(bytes.size(), std::size_t{length} + 12);
  opened.type.assign(bytes.begin() + 4, bytes.begin() + 8);
  opened.data.assign(bytes.begin() + 8, bytes.end() - 4);
  EXPECT_EQ(load_be32(bytes.last<4>()), crc32(bytes.subspan(4, bytes.size() - 8)))
      << "CRC of " << opened.type;
  return opened;
}

// Data byte j of a chunk typed `type` XORed with type byte j % 4: undoes the mask.
Bytes unmask(Bytes data, std::string_view type) {
  for (std::size_t j = 0; j < data.size(); ++j)
    data[j] ^= static_cast<std::uint8_t>(type[j % 4]);
  return data;
}

std::string expected_type(std::size_t piece) {
  std::string type(kHiddenTypePrefix);
  type.push_back(static_cast<char>('a' + piece));
  return type;
}

// Checks that `chunks` are sound hidden chunks of `piece_size` data bytes typed "qoVa", "qoVb",
// ... in order, and returns their unmasked data joined in order, pad bytes included.
Bytes unmask_and_join(const std::vector<Chunk>& chunks, std::size_t piece_size) {
  Bytes joined;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    SCOPED_TRACE(i);
    const Opened opened = open_chunk(chunks[i].bytes());
    EXPECT_EQ(opened.type, expected_type(i));
    EXPECT_EQ(opened.data.size(), piece_size);
    append(joined, unmask(opened.data, opened.type));
  }
  return joined;
}

// `joined` is `flag` followed by exactly `pad` pad bytes.
void expect_flag_then_pad(const Bytes& joined, const Bytes& flag, std::size_t pad) {
  ASSERT_EQ(joined.size(), flag.size() + pad);
  const auto split = joined.begin() + static_cast<std::ptrdiff_t>(flag.size());
  EXPECT_EQ(Bytes(joined.begin(), split), flag);
  EXPECT_EQ(Bytes(split, joined.end()), Bytes(pad, kPadByte));
}

TEST(EncodeFlagDeathTest, FlagsShorterThanSevenBytesStop) {
  for (std::size_t length = 0; length <= 6; ++length) {
    SCOPED_TRACE(length);
    const Bytes flag = patterned_flag(length);
    // The stop names the caller's line, not a line inside encode_flag.
    EXPECT_EXIT(static_cast<void>(encode_flag(flag)), ::testing::ExitedWithCode(101),
                chunkveil_testing::IsFatalStopAt("flag/encode_flag_test.cpp",
                                                 "chunk size must be non-zero"));
  }
}

TEST(EncodeFlagDeathTest, ThreeTwoByteCharactersAreSixBytesAndStop) {
  EXPECT_EXIT(static_cast<void>(encode_flag(bytes_of_text("\u00e9\u00e9\u00e9"))),
              ::testing::ExitedWithCode(101), "\nchunk size must be non-zero\n$");
}

// Piece size, piece count and pad bytes for flag lengths that sit on the edges of the cutting
// rule: q = L / 7 rounded down, P = L / q rounded up, P * q - L pad bytes.
struct Cut {
  std::size_t length;
  std::size_t piece_size;
  std::size_t pieces;
  std::size_t pad;
};

// Shown in test listings as the flag's length and its cut.
void PrintTo(const Cut& cut, std::ostream* os) {
  *os << cut.length << " bytes: " << cut.pieces << " pieces of " << cut.piece_size << ", "
      << cut.pad << " pad";
}

class EncodeFlagCut : public ::testing::TestWithParam<Cut> {};

TEST_P(EncodeFlagCut, PiecesTypesPaddingAndMask) {
  const Cut cut = GetParam();
  const Bytes flag = patterned_flag(cut.length);
  const std::vector<Chunk> chunks = encode_flag(flag);

  ASSERT_EQ(chunks.size(), cut.pieces);
  expect_flag_then_pad(unmask_and_join(chunks, cut.piece_size), flag, cut.pad);
}

INSTANTIATE_TEST_SUITE_P(Lengths, EncodeFlagCut,
                         ::testing::Values(Cut{7, 1, 7, 0}, Cut{8, 1, 8, 0}, Cut{13, 1, 13, 0},
                                           Cut{14, 2, 7, 0}, Cut{15, 2, 8, 1}, Cut{19, 2, 10, 1},
                                           Cut{20, 2, 10, 0}, Cut{21, 3, 7, 0}, Cut{22, 3, 8, 2},
                                           Cut{27, 3, 9, 0}, Cut{28, 4, 7, 0}, Cut{29, 4, 8, 3},
                                           Cut{41, 5, 9, 4}, Cut{42, 6, 7, 0}, Cut{43, 6, 8, 5},
                                           Cut{48, 6, 8, 0}, Cut{49, 7, 7, 0}, Cut{55, 7, 8, 1},
                                           Cut{700, 100, 7, 0}, Cut{706, 100, 8, 94},
                                           Cut{4096, 585, 8, 584}),
                         [](const ::testing::TestParamInfo<Cut>& param_info) {
                           std::string name = "L";
                           name += std::to_string(param_info.param.length);
                           return name;
                         });

TEST(EncodeFlag, OneBytePiecesAreMaskedWithTheFirstTypeByteOnly) {
  for (const std::string_view text :
       {std::string_view("SEVENxx"), std::string_view("thirteen-byte")}) {
    SCOPED_TRACE(text);
    const std::vector<Chunk> chunks = encode_flag(bytes_of_text(text));
    ASSERT_EQ(chunks.size(), text.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      const Opened opened = open_chunk(chunks[i].bytes());
      EXPECT_EQ(opened.type, expected_type(i));
      EXPECT_EQ(opened.data, Bytes{static_cast<std::uint8_t>(text[i] ^ 'q')});
    }
  }
}

TEST(EncodeFlag, TheLetterMasksDataByteThreeOfEveryPiece) {
  // 29 bytes: q = 4, so byte 3 of piece i is flag byte 4i + 3 XOR the piece's letter.
  const Bytes flag = bytes_of_text("The flag is hidden right here");
  const std::vector<Chunk> chunks = encode_flag(flag);
  ASSERT_EQ(chunks.size(), 8u);
  for (std::size_t i = 0; i < 7; ++i) {
    const Opened opened = open_chunk(chunks[i].bytes());
    ASSERT_EQ(opened.data.size(), 4u);
    EXPECT_EQ(opened.data[3], flag[4 * i + 3] ^ static_cast<std::uint8_t>('a' + i)) << i;
  }
  // The last piece: flag byte 28, then three pad bytes masked with 'o', 'V' and 'h'.
  EXPECT_EQ(open_chunk(chunks[7].bytes()).data,
            (Bytes{static_cast<std::uint8_t>(flag[28] ^ 'q'), 0xAA ^ 'o', 0xAA ^ 'V', 0xAA ^ 'h'}));
}

TEST(EncodeFlag, KnownSerializedChunks) {
  // Worked out independently of this code (zlib's CRC-32) for the 29-byte flag above.
  const std::vector<Chunk> chunks = encode_flag(bytes_of_text("The flag is hidden right here"));
  ASSERT_EQ(chunks.size(), 8u);
  const Bytes first = {0x00, 0x00, 0x00, 0x04, 0x71, 0x6F, 0x56, 0x61,
                       0x25, 0x07, 0x33, 0x41, 0x61, 0xB0, 0x9A, 0xC3};
  const Bytes last = {0x00, 0x00, 0x00, 0x04, 0x71, 0x6F, 0x56, 0x68,
                      0x14, 0xC5, 0xFC, 0xC2, 0x8E, 0xCF, 0x3C, 0x43};
  EXPECT_EQ(Bytes(chunks[0].bytes().begin(), chunks[0].bytes().end()), first);
  EXPECT_EQ(Bytes(chunks[7].bytes().begin(), chunks[7].bytes().end()), last);
}

TEST(EncodeFlag, MultiByteCharactersAreCutByBytes) {
  // Four two-byte characters: 8 bytes, 8 one-byte pieces, each half a character.
  const Bytes flag = bytes_of_text("\u00e9\u00e8\u00ea\u00eb");
  ASSERT_EQ(flag.size(), 8u);
  const std::vector<Chunk> chunks = encode_flag(flag);
  ASSERT_EQ(chunks.size(), 8u);
  expect_flag_then_pad(unmask_and_join(chunks, 1), flag, 0);
}

TEST(EncodeFlag, EveryLengthFrom7To200RoundTrips) {
  for (std::size_t length = 7; length <= 200; ++length) {
    SCOPED_TRACE(length);
    const Bytes flag = patterned_flag(length);
    const std::size_t q = length / 7;
    const std::size_t pieces = (length + q - 1) / q;
    const std::vector<Chunk> chunks = encode_flag(flag);
    ASSERT_EQ(chunks.size(), pieces);
    ASSERT_LE(chunks.size(), kMaxPieces);
    expect_flag_then_pad(unmask_and_join(chunks, q), flag, pieces * q - length);
  }
}

}  // namespace
}  // namespace chunkveil
