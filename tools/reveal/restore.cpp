/*
 * Rebuilds a PNG stream from a file whose chunks are out of order. restore_pieces does the work:
 * it sorts the parsed chunks into header, image data and the rest, has the search order the IDAT
 * chunks against the layout from image_layout_of, and lists views of the output in sequence.
 * restore_png joins those views into one buffer. The first step that fails ends the run, so no
 * partial stream is returned.
 */
#include "tools/reveal/restore.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "flag/hidden_chunk.hpp"
#include "png/palette_levels.hpp"
#include "png/png.hpp"
#include "tools/reveal/chunk_order.hpp"

namespace chunkveil {
namespace {

// An IEND chunk: no data, CRC-32 of "IEND" (PNG standard, section 11.2.5).
constexpr std::array<std::uint8_t, 12> kEndChunk = {0,   0,   0,    0,    'I',  'E',
                                                    'N', 'D', 0xAE, 0x42, 0x60, 0x82};

IoError invalid(std::string text) {
  return IoError(ErrorKind::InvalidData, std::move(text));
}

}  // namespace

std::expected<ImageLayout, IoError> image_layout_of(std::span<const std::uint8_t> header_data,
                                                    const std::vector<ChunkRef>& others) {
  auto layout = ImageLayout::of_header(header_data);
  if (!layout)
    return std::unexpected(layout.error());
  // Without a PLTE chunk the layout stays as the header gave it.
  const auto palette = std::ranges::find_if(
      others, [](const ChunkRef& chunk) { return chunk.chunk_type() == "PLTE"; });
  if (palette != others.end())
    layout->take_index_levels(palette_levels(palette->data()));
  return layout;
}

std::expected<ByteBuffer, IoError> restore_png(std::span<const std::uint8_t> file,
                                               const SearchOptions& options) {
  const auto pieces = restore_pieces(file, options);
  if (!pieces)
    return std::unexpected(pieces.error());
  // Summing the sizes first lets the buffer be reserved once, before the appends.
  std::size_t size = 0;
  for (const auto piece : *pieces)
    size += piece.size();
  ByteBuffer out;
  out.reserve(size);
  for (const auto piece : *pieces)
    append(out, piece);
  return out;
}

std::expected<std::vector<std::span<const std::uint8_t>>, IoError> restore_pieces(
    std::span<const std::uint8_t> file, const SearchOptions& options) {
  const auto png = Png::parse(file);
  if (!png)
    return std::unexpected(png.error());
  std::optional<ChunkRef> header;
  std::vector<ChunkRef> image_data, others;
  ChunkIter walk = png->chunks();
  while (const auto chunk = walk.next()) {
    const std::string_view type = chunk->chunk_type();
    if (type == "IHDR") {
      // A second IHDR ends the walk at once, so this error comes before any about the layout or
      // the order.
      if (header)
        return std::unexpected(invalid("The file holds more than one IHDR chunk"));
      header = *chunk;
    } else if (type == "IDAT") {
      // IEND and hidden chunks match no branch and are dropped; a fresh IEND is added at the end.
      image_data.push_back(*chunk);
    } else if (type != "IEND" && !hidden_piece(type)) {
      others.push_back(*chunk);
    }
  }
  if (!header)
    return std::unexpected(invalid("The file has no IHDR chunk"));
  const auto layout = image_layout_of(header->data(), others);
  if (!layout)
    return std::unexpected(layout.error());

  // Entry i views the data of image_data[i]; the two must stay parallel, because the search
  // answers with indices into this list.
  std::vector<std::span<const std::uint8_t>> pieces;
  pieces.reserve(image_data.size());
  for (const ChunkRef& chunk : image_data)
    pieces.push_back(chunk.data());
  const auto order = order_image_data(pieces, *layout, options);
  if (!order)
    return std::unexpected(order.error());
  // If the file holds the IDAT chunks as 1, 2, 3, 0, the order is {3, 0, 1, 2}, and image_data[3],
  // the stream's start, goes first.
  std::vector<ChunkRef> ordered;
  ordered.reserve(order->size());
  for (const std::size_t index : *order)
    ordered.push_back(image_data[index]);
  const std::vector<ChunkRef> arranged = standard_order(others, ordered);

  std::vector<std::span<const std::uint8_t>> out;
  // The 3 extra places are for the signature, IHDR and IEND.
  out.reserve(arranged.size() + 3);
  out.push_back(PNG_SIGNATURE);
  out.push_back(header->bytes());
  for (const ChunkRef& chunk : arranged)
    out.push_back(chunk.bytes());
  // kEndChunk has static storage, so this view stays valid after the return.
  out.push_back(kEndChunk);
  return out;
}

}  // namespace chunkveil
