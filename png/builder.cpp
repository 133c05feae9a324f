/*
 * Collects owned chunks through rvalue-only calls and joins them into one PNG stream. Each with_
 * call ends in add(), the one place that drops end chunks, so build() can append its own without
 * searching the list.
 */
#include "png/builder.hpp"

#include "common/fatal.hpp"
#include "png/chunk/chunk_type.hpp"
#include "png/png.hpp"

namespace chunkveil {

void PngBuilder::add(Chunk chunk) {
  if (!type_equals(chunk.chunk_type(), "IEND"))
    chunks_.push_back(std::move(chunk));
}

PngBuilder PngBuilder::with_chunk(Chunk chunk) && {
  add(std::move(chunk));
  return std::move(*this);
}

PngBuilder PngBuilder::with_chunk(const ChunkRef& ref) && {
  return std::move(*this).with_chunk(Chunk::from_ref(ref));
}

PngBuilder PngBuilder::with_chunks(std::vector<Chunk> chunks) && {
  chunks_.reserve(chunks_.size() + chunks.size());
  for (Chunk& chunk : chunks)
    add(std::move(chunk));
  return std::move(*this);
}

std::expected<ByteBuffer, IoError> PngBuilder::build(std::source_location where) && {
  std::vector<Chunk> chunks = std::move(chunks_);
  // This must come before front(), which is undefined on an empty vector. A list that held only
  // end chunks is empty here too.
  if (chunks.empty())
    fatal_stop(absent_value("the header chunk of the PNG builder"), where);
  if (!type_equals(chunks.front().chunk_type(), "IHDR")) {
    return std::unexpected(IoError(ErrorKind::InvalidData, "Valid IHDR chunk not provided"));
  }

  auto end = Chunk::create(bytes_of("IEND"), {});
  if (!end)
    return std::unexpected(std::move(end.error()));

  // A lone 25-byte header chunk gives 8 + 12 + 25 = 45.
  std::size_t total = PNG_SIGNATURE.size() + end->bytes().size();
  for (const Chunk& chunk : chunks)
    total += chunk.bytes().size();

  ByteBuffer out;
  out.reserve(total);
  append(out, PNG_SIGNATURE);
  for (Chunk& chunk : chunks) {
    // Taking ownership inside the loop frees each buffer at the end of its pass, not when the
    // whole list dies.
    const Chunk released = std::move(chunk);
    append(out, released.bytes());
  }
  append(out, end->bytes());
  return out;
}

}  // namespace chunkveil
