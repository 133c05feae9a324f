/*
 * Cuts a byte stream into chunks and shuffles them, recording where each one stood. The shuffle
 * permutes indices first, then moves the chunks into that order and builds the spans last, over
 * the buffers' final owner.
 */
#include "tests/support/shuffled_chunks.hpp"

#include <algorithm>
#include <numeric>
#include <random>
#include <utility>

namespace chunkveil_testing {

std::vector<Bytes> cut_into_chunks(std::span<const std::uint8_t> stream, std::size_t size) {
  std::vector<Bytes> chunks;
  while (!stream.empty()) {
    // The smaller of the two keeps first() within the span; `size` must not be 0, or `stream`
    // would never shrink.
    const std::span<const std::uint8_t> chunk = stream.first(std::min(size, stream.size()));
    chunks.emplace_back(chunk.begin(), chunk.end());
    stream = stream.subspan(chunk.size());
  }
  return chunks;
}

// Copying `chunks` too would leave spans over the other object's buffers.
ShuffledChunks::ShuffledChunks(const ShuffledChunks& other) : data(other.data), place(other.place) {
  view_data();
}

ShuffledChunks& ShuffledChunks::operator=(const ShuffledChunks& other) {
  if (this != &other) {
    data = other.data;
    place = other.place;
    view_data();
  }
  return *this;
}

void ShuffledChunks::view_data() {
  chunks.assign(data.begin(), data.end());
}

std::size_t ShuffledChunks::at_place(std::size_t where) const {
  return static_cast<std::size_t>(std::ranges::find(place, where) - place.begin());
}

ShuffledChunks shuffle_chunks(std::vector<Bytes> cut, std::uint32_t seed) {
  ShuffledChunks out;
  out.place.resize(cut.size());
  std::iota(out.place.begin(), out.place.end(), std::size_t{0});
  std::shuffle(out.place.begin(), out.place.end(), std::mt19937(seed));
  out.data.reserve(cut.size());
  // With `place` {2, 0, 1}, `data` becomes cut[2], cut[0], cut[1], and at_place(0) gives 1.
  for (const std::size_t from : out.place)
    out.data.push_back(std::move(cut[from]));
  out.view_data();
  return out;
}

}  // namespace chunkveil_testing
