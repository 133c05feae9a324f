/*
 * Turns chunk descriptions into PNG bytes and parsed streams back into comparable text. serialize
 * makes one chunk, chunk_bytes joins several and png_stream puts the signature in front; in the
 * other direction chunk_texts parses a stream, collects its chunks with walk_all and copies each
 * into a string.
 */
#include "tests/support/png_fixtures.hpp"

#include <gtest/gtest.h>

#include "common/byte_order.hpp"
#include "png/chunk/crc.hpp"
#include "png/png.hpp"

namespace chunkveil_testing {

using namespace chunkveil;

// Copies by the view's length, so a NUL inside the text is kept.
Bytes bytes_of_text(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

Bytes serialize(const RawChunk& chunk) {
  Bytes out(4);
  store_be32(chunk.length_field.value_or(static_cast<std::uint32_t>(chunk.data.size())),
             std::span(out).first<4>());
  append(out, bytes_of_text(chunk.type));
  append(out, chunk.data);
  // The CRC is taken over the bytes after the length field, so a forced length_field leaves it
  // unchanged. An empty chunk with a four-letter type comes to 12 bytes.
  const std::uint32_t crc =
      chunk.crc_field.value_or(crc32(std::span<const std::uint8_t>(out).subspan(4)));
  std::uint8_t crc_bytes[4];
  store_be32(crc, crc_bytes);
  append(out, crc_bytes);
  return out;
}

// Needs at least 12 bytes, or size - 12 wraps; exactly 12 give an empty data span.
ChunkRef ref_over(std::span<const std::uint8_t> serialized) {
  return ChunkRef(serialized.first<8>(), serialized.subspan(8, serialized.size() - 12),
                  serialized.last<4>());
}

std::vector<ChunkRef> walk_all(ChunkIter walk) {
  std::vector<ChunkRef> chunks;
  while (const auto chunk = walk.next())
    chunks.push_back(*chunk);
  return chunks;
}

ChunkText text_of(std::span<const std::uint8_t> bytes) {
  return ChunkText(bytes.begin(), bytes.end());
}

std::vector<ChunkText> chunk_texts(std::span<const std::uint8_t> stream) {
  std::vector<ChunkText> chunks;
  const auto png = Png::parse(stream);
  // EXPECT and not ASSERT, which can only return from a void function; hence the separate test
  // before the walk.
  EXPECT_TRUE(png.has_value()) << (png ? "" : png.error().message);
  if (png) {
    for (const ChunkRef& ref : walk_all(png->chunks()))
      chunks.push_back(text_of(ref.bytes()));
  }
  return chunks;
}

Bytes chunk_bytes(std::span<const RawChunk> chunks, std::span<const std::uint8_t> tail) {
  Bytes out;
  for (const RawChunk& chunk : chunks)
    append(out, serialize(chunk));
  append(out, tail);
  return out;
}

// No end chunk is added here: a caller that wants one lists IEND itself.
Bytes png_stream(std::span<const RawChunk> chunks, std::span<const std::uint8_t> tail) {
  Bytes out(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end());
  append(out, chunk_bytes(chunks, tail));
  return out;
}

Bytes png_stream_of_serialized(const std::vector<Bytes>& chunks, bool with_end) {
  Bytes out(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end());
  for (const Bytes& chunk : chunks)
    append(out, chunk);
  if (with_end)
    append(out, kEndChunk);
  return out;
}

Bytes ihdr_data() {
  // width 1, height 1, bit depth 8, colour type 0, compression 0, filter 0, interlace 0
  return {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0};
}

// The text's length, 15, is given explicitly because a view made from the bare literal would stop
// at the NUL after "Comment".
Bytes small_png() {
  // The IDAT pair is a zlib stream of the single filtered row {0, 0x7F}, split in two.
  return png_stream({
      {"IHDR", ihdr_data()},
      {"IDAT", {0x78, 0x01, 0x63, 0xA8}},
      {"IDAT", {0x07, 0x00, 0x00, 0x81, 0x00, 0x80}},
      {"tEXt", bytes_of_text(std::string_view("Comment\0fixture", 15))},
      {"IEND", {}},
  });
}

}  // namespace chunkveil_testing
