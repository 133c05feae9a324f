/*
 * Checks CoverImage on small streams built chunk by chunk. The fixture's image mixes chunks to
 * keep with ones to drop, and its tests compare a copy with PngBuilder's output, look at the
 * spread of the random order, and follow one buffer through two encodings. The plain tests cover
 * an image without a header and one with nothing to keep, and check hidden_chunks_size, on which
 * the expected sizes rest, against what encode_flag makes.
 */
#include "flag/cover_image.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "flag/encode_flag.hpp"
#include "flag/hidden_chunk.hpp"
#include "png/builder.hpp"
#include "png/chunk/chunk_type.hpp"
#include "tests/support/png_fixtures.hpp"

namespace chunkveil {
namespace {

using chunkveil_testing::Bytes;
using chunkveil_testing::bytes_of_text;
using chunkveil_testing::chunk_texts;
using chunkveil_testing::ChunkText;
using chunkveil_testing::ihdr_data;
using chunkveil_testing::png_stream;
using chunkveil_testing::RawChunk;
using chunkveil_testing::text_of;

// Chunks are compared in full serialized form, length and CRC included, so a match means the bytes
// were carried over unaltered.
ChunkText serialized(const RawChunk& chunk) {
  return text_of(chunkveil_testing::serialize(chunk));
}

// An image with what the walk must sort out: a second header, two image data chunks whose order
// matters, an end chunk, and a chunk after it that no walk reaches.
class CoverImageTest : public ::testing::Test {
 protected:
  const RawChunk header{"IHDR", ihdr_data()};
  const RawChunk data1{"IDAT", bytes_of_text("first")};
  const RawChunk text{"tEXt", bytes_of_text("Comment\0x")};
  const RawChunk second_header{"IHDR", bytes_of_text("another header")};
  const RawChunk data2{"IDAT", bytes_of_text("second")};
  const RawChunk end{"IEND", {}};
  const RawChunk after_end{"zzZz", bytes_of_text("never read")};
  // Members initialise in the order declared: the chunks must stand above input, and input above
  // png, which is parsed from it.
  const Bytes input = png_stream({header, data1, text, second_header, data2, end, after_end});
  const Png png = Png::parse(input).value();
  const std::vector<Chunk> hidden = encode_flag(bytes_of("flag{cover}"));
};

TEST_F(CoverImageTest, CopyIsTheBuildersStreamOfHeaderAndShuffledChunks) {
  CoverImage image = CoverImage::of(png).value();
  EXPECT_TRUE(image.has_header());
  const auto encoded = image.encode(hidden);
  ASSERT_TRUE(encoded.has_value());
  const std::vector<ChunkText> chunks = chunk_texts(*encoded);
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(chunks.front(), serialized(header));

  // The chunks after the header: the hidden ones and the kept ones, each once, in some order.
  std::multiset<ChunkText> expected = {serialized(data1), serialized(text), serialized(data2)};
  for (const Chunk& chunk : hidden)
    expected.insert(text_of(chunk.bytes()));
  // A multiset, because the order is random and a chunk lost or written twice must still show. The
  // first and last chunks are cut off here as header and end chunk.
  EXPECT_EQ(std::multiset<ChunkText>(chunks.begin() + 1, chunks.end() - 1), expected);

  // The same order through the builder gives the same bytes, fresh end chunk included.
  PngBuilder builder = PngBuilder{}.with_chunk(Chunk::from_ref(*png.find_chunk("IHDR")));
  // Each chunk's text is 4 bytes of length, 4 of type, the data and 4 of CRC, hence 12 bytes
  // besides the data: the 17 bytes of the chunk holding "first" give 5 at offset 8. The loop takes
  // in the copy's end chunk too, and the comparison below then requires that the builder's stream
  // holds just one.
  for (auto chunk = chunks.begin() + 1; chunk != chunks.end(); ++chunk) {
    const auto bytes = bytes_of(*chunk);
    builder = std::move(builder).with_chunk(
        Chunk::create(bytes.subspan(4, 4), bytes.subspan(8, bytes.size() - 12)).value());
  }
  EXPECT_EQ(text_of(*encoded), text_of(std::move(builder).build().value()));
  // The flag flag{cover} is 11 bytes long.
  EXPECT_EQ(encoded->size(), image.encoded_size(hidden_chunks_size(11)));
}

TEST_F(CoverImageTest, EveryChunkTakesEveryPlace) {
  CoverImage image = CoverImage::of(png).value();
  // Over many copies, the first hidden chunk and the first image data chunk each stand first
  // and last among the shuffled chunks, and the image data chunks come in both orders.
  const ChunkText hidden_first = text_of(hidden.front().bytes());
  std::set<std::string> seen;
  // The outcome is random, but a miss is very unlikely: were ten chunks shuffled, a given one
  // would stay out of a given place in all 400 copies with probability 0.9 to the power 400, below
  // 1e-18.
  for (int copy = 0; copy < 400; ++copy) {
    const std::vector<ChunkText> chunks = chunk_texts(image.encode(hidden).value());
    const std::vector<ChunkText> shuffled(chunks.begin() + 1, chunks.end() - 1);
    if (shuffled.front() == hidden_first)
      seen.insert("hidden first");
    if (shuffled.back() == hidden_first)
      seen.insert("hidden last");
    if (shuffled.front() == serialized(data1))
      seen.insert("image first");
    if (shuffled.back() == serialized(data1))
      seen.insert("image last");
    const auto at1 = std::find(shuffled.begin(), shuffled.end(), serialized(data1));
    const auto at2 = std::find(shuffled.begin(), shuffled.end(), serialized(data2));
    seen.insert(at1 < at2 ? "data in order" : "data reversed");
  }
  EXPECT_EQ(seen, (std::set<std::string>{"data in order", "data reversed", "hidden first",
                                         "hidden last", "image first", "image last"}));
}

TEST_F(CoverImageTest, BufferIsReusedWhenTheCopyFits) {
  CoverImage image = CoverImage::of(png).value();
  ByteBuffer buffer;
  // Room for a 200-byte flag, more than either flag below needs, so no encoding has cause to grow
  // the buffer and its address must stay the same.
  buffer.reserve(image.encoded_size(hidden_chunks_size(200)));
  const std::uint8_t* memory = buffer.data();
  ByteBuffer first = image.encode(hidden, std::move(buffer)).value();
  EXPECT_EQ(first.data(), memory);
  const std::vector<Chunk> longer = encode_flag(bytes_of("a somewhat longer flag{x}"));
  const ByteBuffer second = image.encode(longer, std::move(first)).value();
  EXPECT_EQ(second.data(), memory);
  EXPECT_EQ(second.size(), image.encoded_size(hidden_chunks_size(25)));
  // Header, hidden chunks, the three kept chunks and the end chunk.
  EXPECT_EQ(chunk_texts(second).size(), 1 + longer.size() + 3 + 1);
}

TEST(CoverImage, ImageWithoutHeaderGivesNothing) {
  const Bytes input = png_stream({{"IDAT", bytes_of_text("data")}, {"IEND", {}}});
  CoverImage image = CoverImage::of(Png::parse(input).value()).value();
  EXPECT_FALSE(image.has_header());
  EXPECT_FALSE(image.encode(encode_flag(bytes_of("flag{none}"))).has_value());
}

TEST(CoverImage, HeaderAndEndOnlyGiveTheHiddenChunksBetweenThem) {
  const Bytes input = png_stream({{"IHDR", ihdr_data()}, {"IEND", {}}});
  CoverImage image = CoverImage::of(Png::parse(input).value()).value();
  const std::vector<Chunk> hidden = encode_flag(bytes_of("1234567"));
  const std::vector<ChunkText> chunks = chunk_texts(image.encode(hidden).value());
  // The 7-byte flag is expected to give seven hidden chunks.
  EXPECT_EQ(chunks.size(), 1 + 7 + 1);
  EXPECT_EQ(chunks.back(), serialized({"IEND", {}}));
}

TEST(HiddenChunksSize, MatchesWhatEncodeFlagMakes) {
  for (std::size_t length = 0; length < 200; ++length) {
    std::size_t total = 0;
    // A flag shorter than kPieceDivisor is not passed to encode_flag; for it the expected size is
    // 0.
    if (length >= kPieceDivisor) {
      for (const Chunk& chunk : encode_flag(Bytes(length, 'x')))
        total += chunk.bytes().size();
    }
    EXPECT_EQ(hidden_chunks_size(length), total) << "flag of " << length << " bytes";
  }
}

}  // namespace
}  // namespace chunkveil
