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
#include "tests/support/expect_error.hpp"
#include "tests/support/png_fixtures.hpp"

namespace chunkveil {
namespace {

using chunkveil_testing::Bytes;
using chunkveil_testing::RawChunk;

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

// Hand-made hidden chunks: `plain` is the unmasked data of the chunk typed "qoV" + letter.
constexpr std::array<std::string_view, 14> kHiddenTypes = {"qoVa", "qoVb", "qoVc", "qoVd", "qoVe",
                                                           "qoVf", "qoVg", "qoVh", "qoVi", "qoVj",
                                                           "qoVk", "qoVl", "qoVm", "qoVn"};

RawChunk piece(std::size_t index, Bytes plain) {
  apply_mask(plain, hidden_type(index));
  return {kHiddenTypes[index], std::move(plain)};
}

// Pieces 0 to count - 1, each of `size` bytes 'x'.
std::vector<RawChunk> pieces(std::size_t count, std::size_t size) {
  std::vector<RawChunk> out;
  for (std::size_t i = 0; i < count; ++i)
    out.push_back(piece(i, Bytes(size, 'x')));
  return out;
}

// Signature, header, `chunks`, end chunk.
Bytes stream_of(std::vector<RawChunk> chunks) {
  chunks.insert(chunks.begin(), {"IHDR", chunkveil_testing::ihdr_data()});
  chunks.push_back({"IEND", {}});
  return chunkveil_testing::png_stream(chunks);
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
  Bytes stream = chunkveil_testing::png_stream(
      {{"IHDR", chunkveil_testing::ihdr_data()}, piece(13, {'?'}), {"qoVA", {1}}, {"QoVa", {2}}});
  for (std::size_t i = 0; i < 7; ++i)
    append(stream, chunkveil_testing::serialize(piece(i, {static_cast<std::uint8_t>('1' + i)})));
  append(stream, chunkveil_testing::serialize({"IEND", {}}));
  append(stream, chunkveil_testing::serialize(piece(0, {'!'})));
  EXPECT_EQ(reveal_bytes(stream), "1234567");
}

TEST(RevealFlag, Errors) {
  struct Case {
    std::string_view why;
    Bytes stream;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({"no hidden chunks", chunkveil_testing::small_png(), "No hidden chunks found"});
  {
    auto chunks = pieces(8, 2);
    chunks.erase(chunks.begin() + 1);
    cases.push_back({"gap", stream_of(chunks), "Hidden chunk qoVb is missing"});
  }
  {
    auto chunks = pieces(8, 2);
    chunks.erase(chunks.begin());
    cases.push_back({"no first piece", stream_of(chunks), "Hidden chunk qoVa is missing"});
  }
  {
    auto chunks = pieces(7, 2);
    chunks.push_back(piece(2, {'x', 'x'}));
    cases.push_back({"duplicate", stream_of(chunks),
                     "Two hidden chunks qoVc: the file holds more than one flag"});
  }
  {
    Bytes twice = hide("the first flag");
    Bytes second = hide("a second, longer flag");
    // Both flags' hidden chunks behind one header, as a second encoding run leaves them; each
    // set is in reverse order, so qoVg is the first letter met twice.
    twice.resize(twice.size() - 12);
    twice.insert(twice.end(), second.begin() + 8 + 25, second.end());
    cases.push_back(
        {"encoded twice", twice, "Two hidden chunks qoVg: the file holds more than one flag"});
  }
  {
    auto chunks = pieces(7, 2);
    chunks[5] = piece(5, {'x', 'x', 'x'});
    cases.push_back(
        {"lengths differ", stream_of(chunks), "Hidden chunks differ in length (2 and 3 bytes)"});
  }
  cases.push_back(
      {"too few pieces", stream_of(pieces(6, 1)), "No flag of 6 pieces of 1 byte can exist"});
  cases.push_back(
      {"one piece", stream_of(pieces(1, 3)), "No flag of 1 piece of 3 bytes can exist"});
  cases.push_back(
      {"empty pieces", stream_of(pieces(7, 0)), "No flag of 7 pieces of 0 bytes can exist"});
  cases.push_back({"too many pieces for the size", stream_of(pieces(11, 2)),
                   "No flag of 11 pieces of 2 bytes can exist"});
  cases.push_back({"pad bytes missing", stream_of(pieces(9, 5)),
                   "The last hidden chunk does not end in 4 pad bytes 0xAA"});
  {
    auto chunks = pieces(7, 1);
    chunks[3] = piece(3, {0xFF});
    cases.push_back({"not UTF-8", stream_of(chunks), "The hidden flag is not valid UTF-8"});
  }
  {
    auto chunks = pieces(8, 2);
    // The data ends in E2 C3 AA: invalid with and without the AA.
    chunks[6] = piece(6, {'x', 0xE2});
    chunks[7] = piece(7, {0xC3, 0xAA});
    cases.push_back(
        {"no pad count leaves UTF-8", stream_of(chunks), "The hidden flag is not valid UTF-8"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    chunkveil_testing::expect_error(reveal_bytes(c.stream), ErrorKind::InvalidData, c.message);
  }
}

}  // namespace
}  // namespace chunkveil
