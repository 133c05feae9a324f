// ChunkRef: a borrowed view of one chunk inside a PNG buffer, as the chunk walk yields it.
//
// It owns no bytes and is copied freely. The buffer it points into must outlive it and stay
// unchanged; it does not depend on the ChunkIter that produced it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/byte_order.hpp"

namespace chunkveil {

class ChunkRef {
 public:
  // `header` (length and type fields), `data` and `crc_bytes` must lie back to back in one
  // buffer, in that order, with data.size() equal to the length field; the chunk walk
  // guarantees both.
  constexpr ChunkRef(std::span<const std::uint8_t, 8> header, std::span<const std::uint8_t> data,
                     std::span<const std::uint8_t, 4> crc_bytes) noexcept
      : header_(header), data_(data), crc_bytes_(crc_bytes) {}

  // The length field, big-endian.
  [[nodiscard]] constexpr std::uint32_t length() const noexcept {
    return load_be32(header_.first<4>());
  }

  // The four type bytes as text (always four ASCII letters for a walked chunk).
  [[nodiscard]] std::string_view chunk_type() const noexcept {
    const auto type = type_bytes();
    return {reinterpret_cast<const char*>(type.data()), type.size()};
  }

  // The four type bytes, the last four of the header.
  [[nodiscard]] constexpr std::span<const std::uint8_t, 4> type_bytes() const noexcept {
    return header_.last<4>();
  }

  [[nodiscard]] constexpr std::span<const std::uint8_t> data() const noexcept { return data_; }

  // The stored CRC field, big-endian.
  [[nodiscard]] constexpr std::uint32_t crc() const noexcept { return load_be32(crc_bytes_); }

  [[nodiscard]] constexpr std::span<const std::uint8_t, 4> crc_bytes() const noexcept {
    return crc_bytes_;
  }

  // The bytes the CRC covers: type and data, length() + 4 bytes from byte 4 of the header.
  [[nodiscard]] std::span<const std::uint8_t> crc_covered() const noexcept {
    return {header_.data() + 4, data_.size() + 4};
  }

  // The whole chunk as it stands in the buffer, 12 + length() bytes from its length field.
  [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept {
    return {header_.data(), data_.size() + 12};
  }

 private:
  std::span<const std::uint8_t, 8> header_;
  std::span<const std::uint8_t> data_;
  std::span<const std::uint8_t, 4> crc_bytes_;
};

// Checks `ref`'s stored CRC against the CRC-32 of its type and data (computed once). Returns
// nothing when they match; otherwise the line of the CRC report for chunk number `number`:
//   "CRC failed. Chunk #: 2 Chunk type: IDAT, Chunk length: 2000, Chunk crc: 12ABCD, Calculated
//   crc: 9C3E51F0\n"
// with length and both CRCs in upper-case hexadecimal without prefix or padding.
[[nodiscard]] std::optional<std::string> crc_report_line(std::size_t number, const ChunkRef& ref);

}  // namespace chunkveil
