// PngBuilder: assembles a whole PNG byte stream from owned chunks.
//
// The builder is a value that moves through its calls: each operation takes it as an rvalue
// and returns it, and build() consumes it:
//
//   auto png = PngBuilder{}.with_chunk(header).with_chunks(std::move(list)).build();
//
// It enforces two rules and no more: the first chunk must be the header ("IHDR"), and the
// stream ends with exactly one end chunk ("IEND"), a fresh one of its own. Chunks typed "IEND"
// are left out silently when added; every other chunk is written unchanged, in the order added.
#pragma once

#include <cstdint>
#include <expected>
#include <source_location>
#include <vector>

#include "common/byte_buffer.hpp"
#include "common/io_error.hpp"
#include "png/chunk/chunk.hpp"
#include "png/chunk/chunk_ref.hpp"

namespace chunkveil {

class PngBuilder {
 public:
  PngBuilder() = default;
  PngBuilder(PngBuilder&&) noexcept = default;
  PngBuilder& operator=(PngBuilder&&) noexcept = default;
  PngBuilder(const PngBuilder&) = delete;
  PngBuilder& operator=(const PngBuilder&) = delete;

  // Appends `chunk` unless its type is "IEND" (byte for byte), in which case it is released.
  [[nodiscard]] PngBuilder with_chunk(Chunk chunk) &&;

  // Converts `ref` with Chunk::from_ref (before any test, so an unrepresentable chunk stops the
  // run here), then as with_chunk(Chunk).
  [[nodiscard]] PngBuilder with_chunk(const ChunkRef& ref) &&;

  // with_chunk for each chunk of `chunks`, first to last; the list is consumed.
  [[nodiscard]] PngBuilder with_chunks(std::vector<Chunk> chunks) &&;

  // The stream: PNG_SIGNATURE, every chunk in order, then the 12-byte end chunk
  // 00 00 00 00 49 45 4E 44 AE 42 60 82. Its size is reserved exactly before anything is copied,
  // and each chunk is released as soon as it has been copied. The stream's memory comes from the
  // default memory resource.
  // Fails with InvalidData "Valid IHDR chunk not provided" when the first chunk's type is not
  // "IHDR". A builder without chunks is a caller error: a fatal stop at `where` with an
  // absent-value report. Whatever the outcome, the builder and its chunks are gone afterwards.
  [[nodiscard]] std::expected<ByteBuffer, IoError> build(
      std::source_location where = std::source_location::current()) &&;

 private:
  void add(Chunk chunk);

  std::vector<Chunk> chunks_;
};

}  // namespace chunkveil
