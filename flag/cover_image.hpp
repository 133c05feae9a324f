// CoverImage: an image that flags are hidden in, read and walked once and encoded any number of
// times. Each encoded copy is the stream that PngBuilder makes of the image's header followed by
// the image's other chunks and a flag's hidden chunks, shuffled: written straight from views of
// the image's bytes, so that no chunk of the image is copied but into the output.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "common/byte_buffer.hpp"
#include "common/io_error.hpp"
#include "png/chunk/chunk.hpp"
#include "png/chunk/chunk_ref.hpp"
#include "png/png.hpp"

namespace chunkveil {

class CoverImage {
 public:
  // Walks `png` once and keeps views of its first "IHDR" chunk and of every chunk the walk yields
  // that is neither "IHDR" nor "IEND" (types compared byte for byte), in stream order. The buffer
  // of `png` must outlive the CoverImage and stay unchanged. Fails with
  // Chunk::check_data_length's error at the first kept chunk of 2^31 bytes or more, which no
  // Chunk can hold.
  [[nodiscard]] static std::expected<CoverImage, IoError> of(const Png& png);

  // The encoded copy for the hidden chunks `hidden`, written into `out` (its content replaced;
  // its memory kept and grown only when the copy does not fit) and returned:
  //   PNG_SIGNATURE, the image's first "IHDR" chunk, the chunks of `hidden` and the kept chunks
  //   in one uniformly random order, the end chunk 00 00 00 00 49 45 4E 44 AE 42 60 82.
  // The order is shuffle() over the list of `hidden` in the order given followed by the kept
  // chunks in stream order, drawn first; then nothing is returned when the image has no "IHDR"
  // chunk. Every chunk is written as it stands in its buffer: the image's CRCs were checked by
  // Png::parse, so each is the Chunk that Chunk::from_ref would make of it.
  [[nodiscard]] std::optional<ByteBuffer> encode(std::span<const Chunk> hidden,
                                                 ByteBuffer out = {});

  // Whether the image has an "IHDR" chunk, without which encode() gives nothing.
  [[nodiscard]] bool has_header() const noexcept { return header_.has_value(); }

  // The size of the encoded copy whose hidden chunks take `hidden_bytes` bytes in all.
  [[nodiscard]] std::size_t encoded_size(std::size_t hidden_bytes) const noexcept;

 private:
  CoverImage() = default;

  std::optional<ChunkRef> header_;
  std::vector<std::span<const std::uint8_t>> kept_;
  // The sum of the kept chunks' sizes.
  std::size_t kept_bytes_ = 0;
  // The list that encode() shuffles, kept between calls for its memory.
  std::vector<std::span<const std::uint8_t>> order_;
};

}  // namespace chunkveil
