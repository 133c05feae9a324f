/*
 * Sorts an image's chunks once into a header and kept views, then makes each copy by shuffling
 * those views with a flag's hidden chunks and appending the bytes in that order. Encoding refills
 * the member order_ on each call, so two copies must not be made from one object at the same time.
 */
#include "flag/cover_image.hpp"

#include <array>
#include <utility>

#include "platform/random.hpp"

namespace chunkveil {
namespace {

// The end chunk every encoded copy closes with: length 0, type "IEND", the CRC-32 of "IEND"
// (PNG standard, section 11.2.5).
constexpr std::array<std::uint8_t, 12> kEndChunk = {0x00, 0x00, 0x00, 0x00, 0x49, 0x45,
                                                    0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

}  // namespace

std::expected<CoverImage, IoError> CoverImage::of(const Png& png) {
  CoverImage image;
  ChunkIter walk = png.chunks();
  while (const auto chunk = walk.next()) {
    const std::string_view type = chunk->chunk_type();
    if (type == "IHDR") {
      // Later headers are dropped; they do not join the shuffled chunks.
      if (!image.header_)
        image.header_ = *chunk;
      continue;
    }
    // Left out because encode writes its own end chunk last.
    if (type == "IEND")
      continue;
    if (auto length = Chunk::check_data_length(chunk->data().size()); !length)
      return std::unexpected(std::move(length.error()));
    image.kept_.push_back(chunk->bytes());
    image.kept_bytes_ += chunk->bytes().size();
  }
  return image;
}

std::size_t CoverImage::encoded_size(std::size_t hidden_bytes) const noexcept {
  const std::size_t header = header_ ? header_->bytes().size() : 0;
  return PNG_SIGNATURE.size() + header + hidden_bytes + kept_bytes_ + kEndChunk.size();
}

std::optional<ByteBuffer> CoverImage::encode(std::span<const Chunk> hidden, ByteBuffer out) {
  // Views from the last call may point at hidden chunks that are gone, so they are dropped before
  // anything is read.
  order_.clear();
  order_.reserve(hidden.size() + kept_.size());
  std::size_t hidden_bytes = 0;
  for (const Chunk& chunk : hidden) {
    order_.push_back(chunk.bytes());
    hidden_bytes += chunk.bytes().size();
  }
  order_.insert(order_.end(), kept_.begin(), kept_.end());
  shuffle(std::span(order_));
  if (!header_)
    return std::nullopt;

  out.clear();
  out.reserve(encoded_size(hidden_bytes));
  append(out, PNG_SIGNATURE);
  append(out, header_->bytes());
  for (const std::span<const std::uint8_t> chunk : order_)
    append(out, chunk);
  append(out, kEndChunk);
  return out;
}

}  // namespace chunkveil
