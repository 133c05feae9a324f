// Image data cut into chunks and handed over shuffled, as the restore's search meets it in an
// encoded file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tests/support/png_fixtures.hpp"

namespace chunkveil_testing {

// The chunks of `stream`: `size` bytes each (at least 1) and a shorter last one; none for an empty
// stream.
std::vector<Bytes> cut_into_chunks(std::span<const std::uint8_t> stream, std::size_t size);

// Chunks in a shuffled order, each with the place it stood at. `chunks` views `data`; a copy views
// its own data, and a test that changes `data` calls view_data() before the chunks are read.
struct ShuffledChunks {
  std::vector<Bytes> data;
  std::vector<std::size_t> place;  // of data[i] before the shuffle
  std::vector<std::span<const std::uint8_t>> chunks;

  ShuffledChunks() = default;
  ShuffledChunks(const ShuffledChunks& other);
  ShuffledChunks& operator=(const ShuffledChunks& other);
  ShuffledChunks(ShuffledChunks&&) noexcept = default;
  ShuffledChunks& operator=(ShuffledChunks&&) noexcept = default;
  ~ShuffledChunks() = default;

  // Points `chunks` at `data` again.
  void view_data();
  // The index in `data` of the chunk that stood at `where`; data.size() for none.
  [[nodiscard]] std::size_t at_place(std::size_t where) const;
};

// `cut` in the order that std::shuffle gives with std::mt19937 seeded by `seed`: the same order on
// every run of one standard library.
ShuffledChunks shuffle_chunks(std::vector<Bytes> cut, std::uint32_t seed);

}  // namespace chunkveil_testing
