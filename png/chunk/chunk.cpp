#include "png/chunk/chunk.hpp"

#include <algorithm>
#include <array>

#include "common/byte_order.hpp"
#include "common/text.hpp"
#include "png/chunk/chunk_type.hpp"
#include "png/chunk/crc.hpp"

namespace chunkveil {

std::expected<void, IoError> Chunk::check_data_length(std::size_t length) {
  if (length > kMaxDataLength) {
    return std::unexpected(
        IoError(ErrorKind::InvalidData,
                "Chunk data is too long.\nMax: 0x80000000\nLen: 0x" + to_hex(length, 8)));
  }
  return {};
}

std::expected<Chunk, IoError> Chunk::create(std::span<const std::uint8_t> type,
                                            std::span<const std::uint8_t> data) {
  // The length is tested first and before anything is allocated: `data` may be a view whose
  // bytes must not be touched when it is too long.
  if (auto length = check_data_length(data.size()); !length)
    return std::unexpected(std::move(length.error()));
  if (auto valid = validate_chunk_type(type); !valid)
    return std::unexpected(valid.error());

  // Built front to back into exactly the memory it keeps: every byte is written once.
  ByteBuffer buffer;
  buffer.reserve(data.size() + 12);
  std::array<std::uint8_t, 8> head{};
  store_be32(static_cast<std::uint32_t>(data.size()), std::span(head).first<4>());
  std::copy(type.begin(), type.end(), head.begin() + 4);
  append(buffer, head);
  // The CRC covers the type and the data; the data is summed as it is copied (crc_update_copy).
  std::uint32_t register_value = crc_update(0xFFFFFFFFu, type);
  buffer.resize(head.size() + data.size());
  register_value = crc_update_copy(register_value, data, std::span(buffer).subspan(head.size()));
  std::array<std::uint8_t, 4> crc{};
  store_be32(register_value ^ 0xFFFFFFFFu, crc);
  append(buffer, crc);
  return Chunk(std::move(buffer));
}

}  // namespace chunkveil
