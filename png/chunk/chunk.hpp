// Chunk: one owned chunk in its finished serialized form (PNG standard, section 5.3):
//
//   offset 0      4 bytes  length n, big-endian, at most 0x7FFFFFFF
//   offset 4      4 bytes  type code, four ASCII letters
//   offset 8      n bytes  data
//   offset 8 + n  4 bytes  CRC-32 of type and data (not the length), big-endian
//
// A Chunk exists complete or not at all and never changes after construction. It is move-only:
// one owner, and releasing it releases its buffer. The buffer is a ByteBuffer: its memory comes
// from the default memory resource at the time the Chunk is created.
#pragma once

#include <cstdint>
#include <expected>
#include <source_location>
#include <span>

#include "common/byte_buffer.hpp"
#include "common/io_error.hpp"

namespace chunkveil {

class ChunkRef;

class Chunk {
 public:
  // The largest data length the PNG standard allows (2^31 - 1).
  static constexpr std::size_t kMaxDataLength = 0x7FFFFFFF;

  // A chunk of `type` and `data`, both copied. Errors, all InvalidData, tested in this order:
  //   - data.size() > kMaxDataLength: "Chunk data is too long.\nMax: 0x80000000\nLen: 0x" then
  //     data.size() in upper-case hexadecimal, at least eight digits (nothing is read or
  //     allocated for it);
  //   - the errors of validate_chunk_type, unchanged.
  [[nodiscard]] static std::expected<Chunk, IoError> create(std::span<const std::uint8_t> type,
                                                            std::span<const std::uint8_t> data);
  // Succeeds when a chunk may carry `length` data bytes (at most kMaxDataLength); otherwise the
  // error that create() returns for data of that length.
  [[nodiscard]] static std::expected<void, IoError> check_data_length(std::size_t length);

  // A chunk with the same type code and data as `ref`; length and CRC are computed afresh, so a
  // stored CRC that was wrong comes out right. When create() refuses the chunk (data of 2^31
  // bytes or more) this makes a fatal stop at `where` with the error's kind and text.
  [[nodiscard]] static Chunk from_ref(const ChunkRef& ref,
                                      std::source_location where = std::source_location::current());

  Chunk(Chunk&&) noexcept = default;
  Chunk& operator=(Chunk&&) noexcept = default;
  Chunk(const Chunk&) = delete;
  Chunk& operator=(const Chunk&) = delete;
  ~Chunk() = default;

  // The whole serialized chunk, n + 12 bytes, length field first. Valid while this Chunk lives.
  [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept { return buffer_; }

  // The four type bytes (bytes 4 to 7). Valid while this Chunk lives.
  [[nodiscard]] std::span<const std::uint8_t, 4> chunk_type() const noexcept {
    return std::span<const std::uint8_t>(buffer_).subspan<4, 4>();
  }

 private:
  explicit Chunk(ByteBuffer buffer) noexcept : buffer_(std::move(buffer)) {}

  ByteBuffer buffer_;
};

}  // namespace chunkveil
