/*
 * Tests parsing, the two checks behind it and chunk lookup, on streams built in memory and on
 * images of the shared corpus. Failures are compared by kind and full message text, so the wording
 * is part of what is pinned. Successes are compared by data pointer as well as by content, which
 * shows that a Png and its chunks borrow the caller's buffer. The byte vectors are therefore named
 * locals that outlive the Png parsed from them.
 */
#include "png/png.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/corpus.hpp"
#include "tests/support/expect_error.hpp"
#include "tests/support/files.hpp"
#include "tests/support/png_fixtures.hpp"

namespace chunkveil {
namespace {

using chunkveil_testing::Bytes;
using chunkveil_testing::expect_error;
using chunkveil_testing::png_stream;
using chunkveil_testing::walk_all;

constexpr std::string_view kBadSignature = "Buffer does not start with a valid PNG signature";

// Spells out the 8 instead of using PNG_SIGNATURE.size(), so a changed signature length would fail
// the tests.
std::string short_buffer_message(std::size_t length) {
  return "Buffer is shorter than PNG signature length: 8 buffer len: " + std::to_string(length);
}

// The length test comes first: a short buffer gets the length message whatever its bytes.
TEST(PngParse, BufferShorterThanTheSignature) {
  for (std::size_t length = 0; length < 8; ++length) {
    SCOPED_TRACE(length);
    // A correct but incomplete signature; with the zero bytes below it shows that content does not
    // affect the message. At length 0 both buffers are empty.
    const Bytes signature_start(PNG_SIGNATURE.begin(),
                                PNG_SIGNATURE.begin() + static_cast<std::ptrdiff_t>(length));
    const Bytes garbage(length, 0x00);
    for (const Bytes& bytes : {signature_start, garbage}) {
      expect_error(check_signature(bytes), ErrorKind::InvalidData, short_buffer_message(length));
      expect_error(Png::parse(bytes), ErrorKind::InvalidData, short_buffer_message(length));
    }
  }
  // Checks the helper itself against a literal text, since the loop above compares only with what
  // the helper builds.
  EXPECT_EQ(short_buffer_message(0),
            "Buffer is shorter than PNG signature length: 8 buffer len: 0");
}

// Any changed signature byte is refused, and the CRCs are then not checked: the chunks behind
// it all have wrong CRCs, yet the signature error is the one reported.
TEST(PngParse, EverySignatureByteIsChecked) {
  // The third member of a chunk's braces replaces its stored CRC; chunks without it get the right
  // one.
  const Bytes stream = png_stream({{"IHDR", chunkveil_testing::ihdr_data(), 0u}, {"IEND", {}, 0u}});
  for (std::size_t position = 0; position < 8; ++position) {
    // No flip value is 0, so the XOR below changes the byte every time. 0x20 turns the letter P
    // (0x50) into p (0x70), so a comparison that ignores case would be caught.
    for (const unsigned flip : {0x01u, 0x20u, 0x80u, 0xFFu}) {
      SCOPED_TRACE("position " + std::to_string(position) + " flip " + std::to_string(flip));
      Bytes bytes = stream;
      bytes[position] = static_cast<std::uint8_t>(bytes[position] ^ flip);
      expect_error(check_signature(bytes), ErrorKind::InvalidData, kBadSignature);
      expect_error(Png::parse(bytes), ErrorKind::InvalidData, kBadSignature);
      // The bare 8 bytes, with no chunk behind them: the length test passes and the content test
      // must still refuse.
      expect_error(Png::parse(std::span(bytes).first(8)), ErrorKind::InvalidData, kBadSignature);
    }
  }
}

TEST(PngParse, CheckSignatureLooksAtTheFirstEightBytesOnly) {
  Bytes bytes(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end());
  // Four bytes that cannot form a chunk, which takes at least 12; only the signature check is
  // called, so they do not matter.
  append(bytes, Bytes{0x89, 0x50, 0x00, 0xFF});
  EXPECT_TRUE(check_signature(bytes).has_value());
}

// The smallest buffer that parses: the walk is empty, so there is no CRC to fail, and a missing
// header is not an error.
TEST(PngParse, ExactlyTheSignature) {
  const Bytes bytes(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end());
  auto png = Png::parse(bytes);
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->bytes().data(), bytes.data());
  EXPECT_EQ(png->bytes().size(), 8u);
  EXPECT_FALSE(png->chunks().next().has_value());
  EXPECT_EQ(png->find_chunk("IHDR"), std::nullopt);
}

TEST(PngParse, SoundImageGivesAPngOverTheSameBytes) {
  const Bytes bytes = chunkveil_testing::small_png();
  auto png = Png::parse(bytes);
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->bytes().data(), bytes.data());
  EXPECT_EQ(png->bytes().size(), bytes.size());
  EXPECT_TRUE(validate_crcs(bytes).has_value());
}

// Every mismatching chunk is reported in one error, in stream order, numbered from 0.
TEST(PngParse, BadCrcsAreReportedTogether) {
  // Chunks 1 and 4 carry wrong CRCs, with sound ones before, between and after them, so the
  // numbers must count sound chunks as well and the walk must go on past a failure.
  const Bytes bytes = png_stream({
      {"IHDR", chunkveil_testing::ihdr_data()},
      {"IDAT", {1, 2, 3}, 0u},
      {"IDAT", {4}},
      {"tEXt", {'a'}},
      {"zTXt", {}, 0x12345678u},
      {"IEND", {}},
  });
  // Numbers after the chunk number are upper-case hex without leading zeros, so a stored CRC of 0
  // prints as a single 0. Each report line ends in a newline, the last one included.
  const std::string expected =
      "Chunk Validation Errors:\n"
      "CRC failed. Chunk #: 1 Chunk type: IDAT, Chunk length: 3, Chunk crc: 0, "
      "Calculated crc: 533717AD\n"
      "CRC failed. Chunk #: 4 Chunk type: zTXt, Chunk length: 0, Chunk crc: 12345678, "
      "Calculated crc: 6B797BF1\n";
  expect_error(Png::parse(bytes), ErrorKind::InvalidData, expected);
  expect_error(validate_crcs(bytes), ErrorKind::InvalidData, expected);
}

TEST(PngParse, FirstChunkIsNumberZero) {
  // The stored CRC is the right one plus 1, so a near miss is refused too. The header's 13 data
  // bytes print as D.
  const Bytes bytes =
      png_stream({{"IHDR", chunkveil_testing::ihdr_data(), 0x3A7E9B56u}, {"IEND", {}}});
  expect_error(Png::parse(bytes), ErrorKind::InvalidData,
               "Chunk Validation Errors:\n"
               "CRC failed. Chunk #: 0 Chunk type: IHDR, Chunk length: D, "
               "Chunk crc: 3A7E9B56, Calculated crc: 3A7E9B55\n");
}

// Only the chunks that the walk yields are checked: not those after the end chunk, not a cut
// last chunk, not those from a non-letter type on.
TEST(PngParse, ChunksOutsideTheWalkAreNotChecked) {
  // Has no IEND, so the walk goes on into whichever tail is appended.
  const Bytes sound = png_stream({{"IHDR", chunkveil_testing::ihdr_data()}, {"IDAT", {1, 2}}});
  struct Case {
    std::string_view name;
    Bytes tail;
  };
  // Each tail ends the walk in its own way. The cut CRC declares 1 data byte and so needs 13
  // bytes, but has 11; the stray bytes number 7, fewer than the 12 of an empty chunk.
  const Case cases[] = {
      {"bad CRC after IEND",
       chunkveil_testing::chunk_bytes({{"IEND", {}}, {"tEXt", {1}, 0u}, {"IDAT", {2}, 5u}})},
      {"cut chunk with a wrong CRC", chunkveil_testing::serialize({"tEXt", {1, 2, 3}, 0u, 4u})},
      {"cut CRC", Bytes{0, 0, 0, 1, 't', 'E', 'X', 't', 'z', 0xAB, 0xCD}},
      {"stray bytes", Bytes{0, 0, 0, 0, 'I', 'E', 'N'}},
      {"non-letter type", chunkveil_testing::chunk_bytes({{"tE5t", {1}, 0u}, {"tEXt", {1}, 0u}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = sound;
    append(bytes, c.tail);
    EXPECT_TRUE(Png::parse(bytes).has_value());
  }
}

// The chunks before a non-letter type are still checked.
TEST(PngParse, ChunksBeforeANonLetterTypeAreChecked) {
  // The walk ends at 1EXt, whose first type byte is a digit, but the failure already recorded for
  // chunk 1 must still be returned.
  const Bytes bytes =
      png_stream({{"IHDR", chunkveil_testing::ihdr_data()}, {"tEXt", {}, 1u}, {"1EXt", {}}});
  expect_error(Png::parse(bytes), ErrorKind::InvalidData,
               "Chunk Validation Errors:\n"
               "CRC failed. Chunk #: 1 Chunk type: tEXt, Chunk length: 0, Chunk crc: 1, "
               "Calculated crc: 9642C585\n");
}

// Cuts `image` (a sound image) at every offset, each cut in a buffer of its own that ends where
// the cut ends, and checks that parsing fails only below 8 bytes and that the walk yields
// exactly the chunks that lie wholly inside the cut.
void expect_every_cut_behaves(const Bytes& image) {
  auto whole = Png::parse(image);
  ASSERT_TRUE(whole.has_value()) << whole.error().message;
  struct Place {
    std::string type;
    std::size_t offset;
    std::size_t size;
  };
  std::vector<Place> places;
  // Offsets count from the start of the image, signature included, so the first chunk is at 8.
  // They are kept as numbers because each cut below lives at another address.
  for (const ChunkRef& ref : walk_all(whole->chunks())) {
    places.push_back({std::string(ref.chunk_type()),
                      static_cast<std::size_t>(ref.bytes().data() - image.data()),
                      ref.bytes().size()});
  }
  // Keeps the comparisons below from passing on an image with hardly any chunks.
  ASSERT_GE(places.size(), 3u);

  // Includes the full size, so the last round is the uncut image.
  for (std::size_t cut = 0; cut <= image.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    // A copy, not a view into the image: behind a view the missing bytes would still be there, and
    // a read past the cut could go unnoticed.
    const Bytes bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(cut));
    auto png = Png::parse(bytes);
    if (cut < 8) {
      expect_error(png, ErrorKind::InvalidData, short_buffer_message(cut));
      continue;
    }
    ASSERT_TRUE(png.has_value()) << png.error().message;
    const auto refs = walk_all(png->chunks());
    std::size_t inside = 0;
    // Places are in ascending order, so counting can stop at the first one that does not fit. With
    // a 25-byte header chunk at offset 8, a cut at 32 gives 0 and a cut at 33 gives 1.
    while (inside < places.size() && places[inside].offset + places[inside].size <= cut)
      ++inside;
    // Must stop the test on a mismatch, since the loop below indexes refs up to this count.
    ASSERT_EQ(refs.size(), inside);
    for (std::size_t i = 0; i < inside; ++i) {
      EXPECT_EQ(refs[i].chunk_type(), places[i].type);
      EXPECT_EQ(refs[i].bytes().data(), bytes.data() + places[i].offset);
      EXPECT_EQ(refs[i].bytes().size(), places[i].size);
    }
    EXPECT_EQ(png->find_chunk(places[0].type).has_value(), inside > 0);
  }
}

TEST(PngParse, TruncatedAtEveryOffset) {
  expect_every_cut_behaves(chunkveil_testing::small_png());
}

TEST(PngParse, CorpusImageTruncatedAtEveryOffset) {
  // Has to come before corpus_dir() is dereferenced below.
  CORPUS_OR_SKIP();
  expect_every_cut_behaves(chunkveil_testing::read_file_bytes(
      *chunkveil_testing::corpus_dir() / "testpngs" / "palette-8-1.8-tRNS.png"));
}

// Every image of the shared corpus is sound: it parses, and its walk runs from the header to
// the end chunk, which ends the file.
TEST(PngParse, EveryCorpusImage) {
  CORPUS_OR_SKIP();
  const auto images = chunkveil_testing::corpus_images();
  // An empty list would let the loop pass without checking an image.
  ASSERT_FALSE(images.empty());
  for (const auto& path : images) {
    SCOPED_TRACE(path.string());
    const Bytes bytes = chunkveil_testing::read_file_bytes(path);
    auto png = Png::parse(bytes);
    ASSERT_TRUE(png.has_value()) << png.error().message;
    const auto refs = walk_all(png->chunks());
    ASSERT_GE(refs.size(), 3u);
    EXPECT_EQ(refs.front().chunk_type(), "IHDR");
    EXPECT_EQ(refs.back().chunk_type(), "IEND");
    // An IEND chunk is 12 bytes: length, type and CRC of 4 each and no data. Its start plus 12
    // must be the end of the file, so nothing trails it.
    EXPECT_EQ(refs.back().bytes().data() + 12, bytes.data() + bytes.size());
  }
}

TEST(PngChunks, EveryCallStartsAgainAtTheFirstChunk) {
  const Bytes bytes = chunkveil_testing::small_png();
  auto png = Png::parse(bytes);
  ASSERT_TRUE(png.has_value());
  // This walk is moved two chunks on; the one made afterwards must still begin at offset 8, so
  // walks share no position.
  auto first = png->chunks();
  ASSERT_TRUE(first.next().has_value());
  ASSERT_TRUE(first.next().has_value());
  const auto again = png->chunks().next();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->chunk_type(), "IHDR");
  EXPECT_EQ(again->bytes().data(), bytes.data() + 8);
  EXPECT_EQ(walk_all(png->chunks()).size(), 5u);
}

TEST(PngFindChunk, FirstOfTwoSameTypeChunks) {
  const Bytes bytes = chunkveil_testing::small_png();
  auto png = Png::parse(bytes);
  ASSERT_TRUE(png.has_value());
  const auto idat = png->find_chunk("IDAT");
  ASSERT_TRUE(idat.has_value());
  // The header chunk takes 25 bytes (4 length, 4 type, 13 data, 4 CRC), so the first IDAT starts
  // right behind it at offset 33.
  EXPECT_EQ(idat->bytes().data(), bytes.data() + 8 + 25);
  EXPECT_EQ(idat->data().size(), 4u);
  const auto end = png->find_chunk("IEND");
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->bytes().data() + 12, bytes.data() + bytes.size());
  const auto header = png->find_chunk("IHDR");
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->bytes().data(), bytes.data() + 8);
}

TEST(PngFindChunk, ExactTextOnly) {
  const Bytes bytes = chunkveil_testing::small_png();
  auto png = Png::parse(bytes);
  ASSERT_TRUE(png.has_value());
  // Covers wrong case, one character too few, one too many and no text at all.
  for (const std::string_view type : {"ihdr", "Ihdr", "IHD", "IHDRX", ""}) {
    EXPECT_EQ(png->find_chunk(type), std::nullopt) << type;
  }
  // The explicit length keeps the NUL in the view. Without it the view would stop at 4 characters
  // and match the header.
  EXPECT_EQ(png->find_chunk(std::string_view("IHDR\0", 5)), std::nullopt);
  EXPECT_EQ(png->find_chunk("text"), std::nullopt);
}

// A chunk behind the end of the walk is not found.
TEST(PngFindChunk, ChunksBehindTheEndAreNotFound) {
  // Here IEND ends the walk; in the second stream below it is the blank in the type. Both parse,
  // so the lookup alone decides the result.
  const Bytes bytes = png_stream({{"IHDR", chunkveil_testing::ihdr_data()},
                                  {"IEND", {}},
                                  {"tEXt", {1}},
                                  {"ID T", {}},
                                  {"zTXt", {}}});
  auto png = Png::parse(bytes);
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->find_chunk("tEXt"), std::nullopt);
  const Bytes after_bad_type =
      png_stream({{"IHDR", chunkveil_testing::ihdr_data()}, {"ID T", {}}, {"zTXt", {}}});
  auto second = Png::parse(after_bad_type);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->find_chunk("zTXt"), std::nullopt);
}

}  // namespace
}  // namespace chunkveil
