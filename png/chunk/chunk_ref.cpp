/*
 * Rebuilds an owned chunk from a borrowed one, and words the report for a chunk whose stored CRC
 * does not match.
 */
#include "png/chunk/chunk_ref.hpp"

#include "common/fatal.hpp"
#include "common/text.hpp"
#include "png/chunk/chunk.hpp"
#include "png/chunk/crc.hpp"

namespace chunkveil {

Chunk Chunk::from_ref(const ChunkRef& ref, std::source_location where) {
  // The new length comes from the size of data(); neither the length field nor the stored CRC is
  // read.
  return value_or_stop(Chunk::create(ref.type_bytes(), ref.data()), where);
}

std::optional<std::string> crc_report_line(std::size_t number, const ChunkRef& ref) {
  const std::uint32_t calculated = crc32(ref.crc_covered());
  // A match returns before any text is built.
  if (calculated == ref.crc())
    return std::nullopt;
  std::string line = "CRC failed. Chunk #: ";
  line += std::to_string(number);
  line += " Chunk type: ";
  line += ref.chunk_type();
  line += ", Chunk length: ";
  line += to_hex(ref.length());
  line += ", Chunk crc: ";
  line += to_hex(ref.crc());
  line += ", Calculated crc: ";
  line += to_hex(calculated);
  line += '\n';
  return line;
}

}  // namespace chunkveil
