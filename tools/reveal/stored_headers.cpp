#include "tools/reveal/stored_headers.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace chunkveil {

StoredHeader stored_header(std::uint64_t length, bool last) {
  const auto len = static_cast<std::uint16_t>(length);
  const auto nlen = static_cast<std::uint16_t>(~len);
  return {static_cast<std::uint8_t>(last ? 1 : 0), static_cast<std::uint8_t>(len & 0xFF),
          static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(nlen & 0xFF),
          static_cast<std::uint8_t>(nlen >> 8)};
}

bool is_stored_header(std::span<const std::uint8_t, kStoredHeader> bytes) {
  return bytes[0] <= 1 && (bytes[1] ^ bytes[3]) == 0xFF && (bytes[2] ^ bytes[4]) == 0xFF;
}

std::uint64_t stored_length(std::span<const std::uint8_t, kStoredHeader> bytes) {
  return bytes[1] | std::uint64_t{bytes[2]} << 8;
}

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
  const auto first_header = start.subspan(kZlibHeader).first<kStoredHeader>();
  if (!is_stored_header(first_header))
    return out;
  const bool has_tail = tail < groups.size();
  const std::size_t last_place = places - 1;
  std::vector<std::size_t> pins(groups.size(), kNotPinned);
  bool exhausted = false;  // whether the looks reached most_looks
  // The block whose header was found last: its length, whether it is the last block, the data it
  // and the blocks after it hold, its header's offset in the stream, and whether every block so
  // far held the first one's length.
  const std::uint64_t first_length = stored_length(first_header);
  std::uint64_t length = first_length;
  bool last = first_header[0] == 1;
  std::uint64_t left = image_bytes;
  std::uint64_t at = kZlibHeader;
  bool uniform = true;
  // Whether `bytes` are a stored header that could stand next: of a block of the data left at
  // most, and of all of it if it is the last; of some data, unless it is the last.
  const auto could_stand = [&](std::span<const std::uint8_t, kStoredHeader> bytes) {
    const std::uint64_t len = stored_length(bytes);
    return is_stored_header(bytes) && len <= left && (bytes[0] == 1 ? len == left : len != 0);
  };
  // The groups that can stand at `place` and whose data holds, at `offset`, `take` bytes of a
  // header from its byte `from`: with `whole`, the 5 bytes of any header that could stand there
  // (and `header` receives the first group's); else those of `header`. None once the looks would
  // pass most_looks (`exhausted`).
  const auto holders = [&](std::size_t place, std::size_t offset, std::size_t from,
                           std::size_t take, StoredHeader& header, bool whole) {
    std::vector<std::size_t> found;
    if (groups.size() > most_looks - out.looks) {
      exhausted = true;
      return found;
    }
    const bool at_tail = has_tail && place == last_place;
    out.looks += groups.size();
    for (std::size_t g = 0; g < groups.size(); ++g) {
      // The first chunk and those pinned already stand at their places.
      if ((g == tail) != at_tail || (g == first) != (place == 0) ||
          (pins[g] != kNotPinned && pins[g] != place))
        continue;
      const std::span<const std::uint8_t> data = chunks[groups[g].front()];
      if (take > data.size() || offset > data.size() - take)
        continue;
      const std::span<const std::uint8_t> bytes = data.subspan(offset, take);
      if (whole ? could_stand(bytes.first<kStoredHeader>())
                : std::equal(bytes.begin(), bytes.end(), header.begin() + from))
        found.push_back(g);
    }
    if (whole && !found.empty())
      std::copy_n(
          chunks[groups[found.front()].front()].begin() + static_cast<std::ptrdiff_t>(offset),
          kStoredHeader, header.begin());
    return found;
  };
  // Pins to `place` the group that holds its part of a header there, if `found` holds one alone.
  const auto pin = [&](std::size_t place, const std::vector<std::size_t>& found) {
    if (found.size() == 1 && groups[found.front()].size() == 1 && place != 0 &&
        !(has_tail && place == last_place))
      pins[found.front()] = place;
  };
  // Follows the headers from the first, each at the offset the one before it gives, as far as
  // their bytes are known (see pin_stored_headers).
  while (!last) {
    if (length > left)
      return out;
    left -= length;
    at += kStoredHeader + length;
    const std::uint64_t place = at / size;
    const auto offset = static_cast<std::size_t>(at % size);
    if (place > last_place)
      return out;
    const auto here = static_cast<std::size_t>(place);
    StoredHeader header{};
    bool held = false;
    if (offset <= size - kStoredHeader) {
      // Every chunk that holds, there, a stored header that could stand there: the right chunk is
      // one of them, and where they all hold the same bytes, those are the header's. Where they
      // differ (another block's header that falls at the same offset of its place, or data that
      // looks like one), the headers are followed no further.
      const std::vector<std::size_t> found = holders(here, offset, 0, kStoredHeader, header, true);
      held = !found.empty();
      for (const std::size_t g : found) {
        const auto bytes = chunks[groups[g].front()].subspan(offset, kStoredHeader);
        if (!std::equal(bytes.begin(), bytes.end(), header.begin()))
          held = false;
      }
      if (held)
        pin(here, found);
    } else if (here < last_place && uniform) {
      // zlib's guesses, by all five bytes: a block of the length before, or of the rest of the
      // data (the last block, or one before an empty last one).
      std::vector<StoredHeader> guesses;
      if (length <= left)
        guesses.push_back(stored_header(length, length == left));
      if (left != length)
        guesses.push_back(stored_header(left, true));
      guesses.push_back(stored_header(left, false));
      const std::size_t take = size - offset;
      for (const StoredHeader& guess : guesses) {
        header = guess;
        const std::vector<std::size_t> before = holders(here, offset, 0, take, header, false);
        if (before.empty())
          continue;
        const std::vector<std::size_t> after =
            holders(here + 1, 0, take, kStoredHeader - take, header, false);
        if (after.empty())
          continue;
        pin(here, before);
        pin(here + 1, after);
        held = true;
        break;
      }
    }
    if (!held || exhausted)
      break;
    length = stored_length(header);
    last = header[0] == 1;
    uniform = uniform && (length == first_length || last || length == left);
  }
  // A last block that leaves image data over, or runs past it: the stream is not the image's.
  if (last && length != left)
    return out;
  out.places = std::move(pins);
  return out;
}

}  // namespace chunkveil
