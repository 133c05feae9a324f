#include "tools/reveal/stored_headers.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace chunkveil {
namespace {

constexpr std::size_t kZlibHeader = 2;  // CMF and FLG; PNG allows no preset dictionary
constexpr std::size_t kStoredHeader = 5;

// The one group of one chunk whose data holds `bytes` at `offset`, among the groups but `tail`, or
// with `at_tail` among `tail` alone; groups.size() when none does, more than one does or the one
// holds more chunks than one. `found` tells whether any did.
std::size_t only_holder(const std::vector<std::span<const std::uint8_t>>& chunks,
                        const std::vector<std::vector<std::size_t>>& groups, std::size_t tail,
                        bool at_tail, std::size_t offset, std::span<const std::uint8_t> bytes,
                        bool& found) {
  std::size_t holder = groups.size();
  std::size_t holders = 0;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if ((g == tail) != at_tail)
      continue;
    const std::span<const std::uint8_t> data = chunks[groups[g].front()];
    if (bytes.size() > data.size() || offset > data.size() - bytes.size())
      continue;
    if (!std::equal(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(offset)))
      continue;
    ++holders;
    holder = groups[g].size() == 1 ? g : groups.size();
  }
  found = holders != 0;
  return holders == 1 ? holder : groups.size();
}

}  // namespace

StoredPins pin_stored_headers(const std::vector<std::span<const std::uint8_t>>& chunks,
                              const std::vector<std::vector<std::size_t>>& groups,
                              std::size_t first, std::size_t tail, std::uint64_t image_bytes,
                              std::uint64_t most_looks) {
  StoredPins out;
  if (first >= groups.size() || first == tail)
    return out;
  const std::span<const std::uint8_t> start = chunks[groups[first].front()];
  const std::size_t size = start.size();
  std::size_t places = 0;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (g != tail && chunks[groups[g].front()].size() != size)
      return out;
    places += groups[g].size();
  }
  if (size < kZlibHeader + kStoredHeader || places < 2)
    return out;
  const std::uint8_t* const block = start.data() + kZlibHeader;
  if ((block[0] & 0x06) != 0)
    return out;
  const std::uint32_t block_size = block[1] | std::uint32_t{block[2]} << 8;
  if ((block_size ^ (block[3] | std::uint32_t{block[4]} << 8)) != 0xFFFF || block_size == 0)
    return out;
  const bool has_tail = tail < groups.size();
  const std::size_t last_place = places - 1;
  std::vector<std::size_t> pins(groups.size(), kNotPinned);
  // Pins the groups that alone hold the header of a block of `length` bytes at stream offset `at`;
  // false when some of its bytes are in no chunk.
  const auto pin = [&](std::uint64_t at, std::uint64_t length, bool final) {
    const auto len = static_cast<std::uint16_t>(length);
    const auto nlen = static_cast<std::uint16_t>(~len);
    const std::array<std::uint8_t, kStoredHeader> header = {
        static_cast<std::uint8_t>(final ? 1 : 0), static_cast<std::uint8_t>(len & 0xFF),
        static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(nlen & 0xFF),
        static_cast<std::uint8_t>(nlen >> 8)};
    std::array<std::pair<std::size_t, std::size_t>, 2> held{};  // (group, place), at most two
    std::size_t holders = 0;
    std::size_t done = 0;
    for (std::uint64_t place = at / size, offset = at % size; done < kStoredHeader;
         ++place, offset = 0) {
      if (place > last_place || groups.size() > most_looks - out.looks)
        return false;
      out.looks += groups.size();
      const auto take =
          static_cast<std::size_t>(std::min<std::uint64_t>(kStoredHeader - done, size - offset));
      const bool at_tail = has_tail && place == last_place;
      bool found = false;
      const std::size_t holder =
          only_holder(chunks, groups, tail, at_tail, static_cast<std::size_t>(offset),
                      std::span(header).subspan(done, take), found);
      if (!found)
        return false;
      if (holder < groups.size() && !at_tail && place != 0)
        held[holders++] = {holder, static_cast<std::size_t>(place)};
      done += take;
    }
    for (std::size_t i = 0; i < holders; ++i)
      pins[held[i].first] = held[i].second;
    return true;
  };
  if (block_size > image_bytes)
    return out;
  std::uint64_t left = image_bytes - block_size;
  std::uint64_t next = kZlibHeader + kStoredHeader + block_size;  // the next block's header
  while (left != 0) {
    const std::uint64_t length = std::min<std::uint64_t>(block_size, left);
    // The last of the data ends the stream, or zlib ends it with an empty block after it.
    if (length == left && pin(next, length, true))
      break;
    if (!pin(next, length, false))
      return out;
    next += kStoredHeader + length;
    left -= length;
    if (left == 0 && !pin(next, 0, true))
      return out;
  }
  out.places = std::move(pins);
  return out;
}

}  // namespace chunkveil
