/*
 * Takes one chunk per call off the front of the reader, in the order head, data, CRC, and marks
 * the walk ended beforehand so that an early return leaves it ended.
 */
#include "png/chunk_iter.hpp"

#include <algorithm>

#include "png/chunk/chunk_type.hpp"

namespace chunkveil {

std::optional<ChunkRef> ChunkIter::next() {
  // Before the first chunk, last_type_ is four zero bytes, which cannot equal "IEND".
  if (ended_ || type_equals(last_type_, "IEND"))
    return std::nullopt;
  ended_ = true;  // Cleared again only when a whole chunk has been read.

  const auto header = reader_.advance_array<8>();
  if (!header)
    return std::nullopt;
  const auto type = header->last<4>();
  if (!validate_chunk_type(type))
    return std::nullopt;
  std::copy(type.begin(), type.end(), last_type_.begin());

  const auto data = reader_.advance(load_be32(header->first<4>()));
  if (!data)
    return std::nullopt;
  const auto crc = reader_.advance_array<4>();
  if (!crc)
    return std::nullopt;

  ended_ = false;
  return ChunkRef(*header, *data, *crc);
}

}  // namespace chunkveil
