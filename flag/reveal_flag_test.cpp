#include "flag/reveal_flag.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flag/encode_flag.hpp"
#include "flag/hidden_chunk.hpp"
#include "png/builder.hpp"
#include "png/chunk/chunk_type.hpp"
#include "tests/support/case_name.hpp"
#include "tests/support/expect_error.hpp"
#include "tests/support/hidden_chunk_sets.hpp"
#include "tests/support/png_fixtures.hpp"

namespace chunkveil {
namespace {

using chunkveil_testing::Bytes;
using chunkveil_testing::hidden_chunk;

// A PNG stream holding `flag` as the command writes it: the header, then the hidden chunks in
// reverse piece order (the stream order must not matter), then the end chunk.
Bytes hide(std::string_view flag) {
  std::vector<Chunk> chunks = encode_flag(bytes_of(flag));
  std::reverse(chunks.begin(), chunks.end());
  auto header = Chunk::create(bytes_of("IHDR"), chunkveil_testing::ihdr_data());
  auto stream =
      PngBuilder{}.with_chunk(std::move(header).value()).with_chunks(std::move(chunks)).build();
  return std::move(stream).value();
}

std::expected<std::string, IoError> reveal_bytes(const Bytes& stream) {
  const auto png = Png::parse(stream);
  if (!png)
    return std::unexpected(png.error());
  return reveal_flag(*png);
}

// pad_range must give exactly the pad counts of the flag lengths that make each (P, q): checked
// against the encoder's own arithmetic for every length up to 7 * 300 + 6.
TEST(PadRange, IsExactlyTheSetOfPadCountsOfSomeFlagLength) {
  constexpr std::uint64_t kLargestPiece = 300;
  std::map<std::pair<std::size_t, std::uint64_t>, std::set<std::uint64_t>> pads;
  for (std::uint64_t length = 7; length <= 7 * kLargestPiece + 6; ++length) {
    const std::uint64_t q = length / 7;
    const std::size_t p = static_cast<std::size_t>((length + q - 1) / q);
    pads[{p, q}].insert(p * q - length);
  }
  for (std::size_t p = 0; p <= 20; ++p) {
    for (std::uint64_t q = 0; q <= kLargestPiece; ++q) {
      const auto range = pad_range(p, q);
      const auto it = pads.find({p, q});
      if (it == pads.end()) {
        EXPECT_EQ(range, std::nullopt) << p << " pieces of " << q;
        continue;
      }
      const std::set<std::uint64_t>& counts = it->second;
      ASSERT_TRUE(range.has_value()) << p << " pieces of " << q;
      EXPECT_EQ(range->least, *counts.begin()) << p << " pieces of " << q;
      EXPECT_EQ(range->most, *counts.rbegin()) << p << " pieces of " << q;
      EXPECT_EQ(counts.size(), range->most - range->least + 1) << p << " pieces of " << q;
    }
  }
}

TEST(PadRange, Examples) {
  struct Case {
    std::size_t pieces;
    std::uint64_t piece_size;
    std::optional<PadRange> expected;
  };
  const Case cases[] = {
      {7, 1, PadRange{0, 0}},   // 7 bytes
      {13, 1, PadRange{0, 0}},  // 13 bytes
      {14, 1, std::nullopt},    // more letters than "a" to "m"
      {7, 9, PadRange{0, 0}},   // 63 bytes
      {8, 2, PadRange{0, 1}},   // 15 or 16 bytes
      {10, 2, PadRange{0, 1}},  // 19 or 20 bytes
      {11, 2, std::nullopt},    // 21 bytes make 7 pieces of 3
      {9, 5, PadRange{4, 4}},   // 41 bytes only
      {8, 4, PadRange{0, 3}},   // 29 to 32 bytes
      {8, 10, PadRange{4, 9}},  // 71 to 76 bytes
      {6, 5, std::nullopt},     // too few pieces
      {7, 0, std::nullopt},     // empty pieces
      {0, 3, std::nullopt},    {8, 0x7FFFFFFF, PadRange{0x7FFFFFFF - 6, 0x7FFFFFFF - 1}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pad_range(c.pieces, c.piece_size), c.expected) << c.pieces << " x " << c.piece_size;
}

// Endings whose UTF-8 bytes end in 0xAA, where a larger pad count than the true one can read
// all 0xAA: U+00AA (C2 AA), U+2AAA (E2 AA AA), U+2AAAA (F0 AA AA AA).
constexpr std::array<std::string_view, 8> kEndings = {
    "", "é", "ª", "⪪", "𪪪", "ªª", "𪪪ª", "ª⪪𪪪",
};

// Every flag length from 7 to 400 with every ending, in process: this covers every (P, q) with
// every possible pad count, and the endings make the tricky choices happen.
TEST(RevealFlag, GivesBackEveryLengthAndEnding) {
  std::size_t ambiguous_tails = 0;
  for (std::size_t length = 7; length <= 400; ++length) {
    for (std::string_view ending : kEndings) {
      if (ending.size() > length)
        continue;
      std::string flag;
      for (std::size_t i = 0; flag.size() < length - ending.size(); ++i)
        flag += static_cast<char>('A' + i % 26);
      flag += ending;
      const auto revealed = reveal_bytes(hide(flag));
      ASSERT_TRUE(revealed.has_value()) << flag << ": " << revealed.error().message;
      ASSERT_EQ(*revealed, flag);

      const std::size_t q = length / 7;
      const std::size_t p = (length + q - 1) / q;
      const std::size_t pad = p * q - length;
      if (pad < pad_range(p, q)->most && flag.back() == '\xAA')
        ++ambiguous_tails;  // one more 0xAA byte could have been a pad byte
    }
  }
  EXPECT_GT(ambiguous_tails, 100u);
}

// Flags made only of characters whose last bytes are 0xAA, so that the pad bytes run on from
// the flag's own.
TEST(RevealFlag, GivesBackFlagsOfRepeatedAaCharacters) {
  for (std::string_view character : {"ª", "⪪", "𪪪"}) {
    std::string flag;
    while (flag.size() < 7)
      flag += character;
    for (; flag.size() <= 200; flag += character)
      EXPECT_EQ(reveal_bytes(hide(flag)), flag) << flag.size() << " bytes";
  }
}

TEST(RevealFlag, TrickyTails) {
  struct Case {
    std::string_view why;
    std::string flag;
  };
  const Case cases[] = {
      // 16 bytes: 8 pieces of 2 and no pad, but a pad of 1 is possible and the last byte is AA.
      {"no pad, one possible",
       "abcdefghijklmn"
       "ª"},
      // 15 bytes: one pad byte behind the flag's own AA.
      {"pad after AA",
       "abcdefghijklm"
       "ª"},
      // 33 bytes: 9 pieces of 4, three pad bytes right behind the flag's three AA bytes.
      {"three pads after three AA", std::string(29, 'z') + "𪪪"},
      // 62 bytes: 8 pieces of 8 with 2 pad bytes; 2 to 7 pads are possible and the last 4
      // bytes read AA.
      {"two pads after a 3-byte character", std::string(59, 'z') + "⪪"},
      {"multi-byte text", "Grüße aus Köln — 世界 🌍"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(reveal_bytes(hide(c.flag)), c.flag) << c.why;
}

TEST(RevealFlag, GivesBackLongFlags) {
  for (std::size_t length : {1000u, 10000u, 100003u}) {
    std::string flag;
    while (flag.size() + 4 <= length)
      flag += "𪪪";
    flag.insert(0, length - flag.size(), '#');
    EXPECT_EQ(reveal_bytes(hide(flag)), flag) << length;
  }
}

TEST(RevealFlag, IgnoresChunksOutsideTheWalkAndOtherTypes) {
  // "qoVn" (a letter no flag uses), "qoVA" and "QoVa" are not hidden chunks; nothing after IEND
  // is walked, so a duplicate there does not count.
  Bytes stream = chunkveil_testing::png_stream({{"IHDR", chunkveil_testing::ihdr_data()},
                                                hidden_chunk(13, {'?'}),
                                                {"qoVA", {1}},
                                                {"QoVa", {2}}});
  for (std::size_t i = 0; i < 7; ++i)
    append(stream,
           chunkveil_testing::serialize(hidden_chunk(i, {static_cast<std::uint8_t>('1' + i)})));
  append(stream, chunkveil_testing::serialize({"IEND", {}}));
  append(stream, chunkveil_testing::serialize(hidden_chunk(0, {'!'})));
  EXPECT_EQ(reveal_bytes(stream), "1234567");
}

class RevealFlagRefuses : public ::testing::TestWithParam<chunkveil_testing::BrokenHiddenSet> {};

TEST_P(RevealFlagRefuses, TheBrokenSet) {
  chunkveil_testing::expect_error(reveal_bytes(GetParam().stream), ErrorKind::InvalidData,
                                  GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(HiddenChunks, RevealFlagRefuses,
                         ::testing::ValuesIn(chunkveil_testing::broken_hidden_sets()),
                         chunkveil_testing::CaseName{});

// The hidden chunks of two real flags behind one header, as a second encoding run leaves them;
// each set is in reverse order, so qoVg is the first letter met twice.
TEST(RevealFlagRefuses, TheChunksOfTwoEncodedFlags) {
  Bytes twice = hide("the first flag");
  const Bytes second = hide("a second, longer flag");
  // Without the first stream's end chunk, and the second's signature and header (8 + 25 bytes).
  twice.resize(twice.size() - 12);
  twice.insert(twice.end(), second.begin() + 8 + 25, second.end());
  chunkveil_testing::expect_error(reveal_bytes(twice), ErrorKind::InvalidData,
                                  "Two hidden chunks qoVg: the file holds more than one flag");
}

}  // namespace
}  // namespace chunkveil
