// Hand-made PNG streams for tests: chunks built byte by byte, with sound or deliberately wrong
// fields, so that each test shows exactly the layout it is about.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_buffer.hpp"
#include "png/chunk/chunk_ref.hpp"
#include "png/chunk_iter.hpp"

namespace chunkveil_testing {

using chunkveil::ByteBuffer;
using chunkveil::ChunkIter;
using chunkveil::ChunkRef;

// The system's own buffer type, so that streams made here compare directly with what the
// builder and the file reader return.
using Bytes = ByteBuffer;

Bytes bytes_of_text(std::string_view text);

// One serialized chunk: length field = data.size() (or `length_field`), `type` as given (any
// bytes, any length), `data`, and the CRC-32 of type and data (or `crc_field`).
struct RawChunk {
  std::string_view type;
  Bytes data;
  std::optional<std::uint32_t> crc_field = std::nullopt;
  std::optional<std::uint32_t> length_field = std::nullopt;
};
Bytes serialize(const RawChunk& chunk);

// The 12 bytes of every end chunk: length 0, type "IEND", CRC-32 of "IEND" (PNG standard).
inline constexpr std::array<std::uint8_t, 12> kEndChunk = {0x00, 0x00, 0x00, 0x00, 0x49, 0x45,
                                                           0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// Each chunk's serialized bytes, back to back, then `tail` as it is: a stream without its
// signature, as a chunk walk sees it.
Bytes chunk_bytes(std::span<const RawChunk> chunks, std::span<const std::uint8_t> tail = {});
inline Bytes chunk_bytes(std::initializer_list<RawChunk> chunks,
                         std::span<const std::uint8_t> tail = {}) {
  return chunk_bytes(std::span(chunks.begin(), chunks.size()), tail);
}

// The PNG signature, then chunk_bytes(chunks, tail): the one way tests build a stream.
Bytes png_stream(std::span<const RawChunk> chunks, std::span<const std::uint8_t> tail = {});
inline Bytes png_stream(std::initializer_list<RawChunk> chunks,
                        std::span<const std::uint8_t> tail = {}) {
  return png_stream(std::span(chunks.begin(), chunks.size()), tail);
}

// The PNG signature, the already serialized `chunks` and, with `with_end`, an end chunk.
Bytes png_stream_of_serialized(const std::vector<Bytes>& chunks, bool with_end = true);

// The 13 data bytes of a 1x1 8-bit greyscale header.
Bytes ihdr_data();

// A small complete image: IHDR, two IDAT, a tEXt and IEND.
Bytes small_png();

// A ChunkRef over one serialized chunk (as `serialize` makes it): the first 8 bytes, the data
// up to the last 4 bytes, and the last 4. The length field is not consulted.
ChunkRef ref_over(std::span<const std::uint8_t> serialized);

// Every chunk `walk` yields until its first none.
std::vector<ChunkRef> walk_all(ChunkIter walk);

// A whole serialized chunk as text, so that chunks compare, sort and print simply.
using ChunkText = std::string;
ChunkText text_of(std::span<const std::uint8_t> bytes);

// Every chunk of the PNG stream `stream` as ChunkText, in stream order; fails the calling test
// (and gives none) when the stream does not parse.
std::vector<ChunkText> chunk_texts(std::span<const std::uint8_t> stream);

}  // namespace chunkveil_testing
