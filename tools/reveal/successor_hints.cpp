#include "tools/reveal/successor_hints.hpp"

#include <algorithm>

namespace chunkveil {
namespace {

// The zlib header (RFC 1950, section 2.2) and a stored block's header as zlib writes it: its 3 bits
// in a byte of their own, then LEN and NLEN (RFC 1951, section 3.2.4).
constexpr std::size_t kZlibHeaderBytes = 2, kStoredHeaderBytes = 5;

// Whether `data`, a stream's first chunk (the zlib header first, RFC 1950), opens with stored
// blocks whose scanlines of `row_length` bytes, as far as the chunk holds them, all start with
// filter type None (0).
bool opens_unfiltered(std::span<const std::uint8_t> data, std::uint64_t row_length) {
  if (data.size() <= kZlibHeaderBytes)
    return false;
  std::size_t at = kZlibHeaderBytes;
  std::uint64_t offset = 0;  // of the image data at `at`
  while (data.size() - at > kStoredHeaderBytes) {
    // Each stored block's 3 header bits start a byte here: the blocks before it were stored too.
    if ((data[at] & 0x06) != 0)
      return false;
    const unsigned length = data[at + 1] | unsigned{data[at + 2]} << 8;
    const unsigned complement = data[at + 3] | unsigned{data[at + 4]} << 8;
    if ((length ^ complement) != 0xFFFF)
      return false;
    const bool final_block = (data[at] & 1) != 0;
    at += kStoredHeaderBytes;
    const std::size_t held = std::min<std::size_t>(length, data.size() - at);
    for (std::uint64_t start = (row_length - offset % row_length) % row_length; start < held;
         start += row_length)
      if (data[at + start] != 0)
        return false;
    at += held;
    offset += held;
    if (final_block || held < length)
      break;
  }
  return offset != 0;
}

}  // namespace

std::vector<std::uint8_t> without_stored_headers(std::span<const std::uint8_t> bytes,
                                                 std::uint16_t block_length) {
  const auto low = static_cast<std::uint8_t>(block_length),
             high = static_cast<std::uint8_t>(block_length >> 8);
  std::vector<std::uint8_t> out;
  out.reserve(bytes.size());
  for (std::size_t k = 0; k < bytes.size();) {
    if (bytes.size() - k >= kStoredHeaderBytes && (bytes[k] & 0xFE) == 0 && bytes[k + 1] == low &&
        bytes[k + 2] == high && bytes[k + 3] == static_cast<std::uint8_t>(~low) &&
        bytes[k + 4] == static_cast<std::uint8_t>(~high)) {
      k += kStoredHeaderBytes;
      continue;
    }
    out.push_back(bytes[k++]);
  }
  return out;
}

std::vector<std::size_t> least_cost_assignment(std::span<const std::int64_t> costs, std::size_t n) {
  // Rows and columns 1 .. n; column 0 stands for "none yet". u and v are the potentials, p[j] the
  // row given column j, way[j] the column before j on the path of the augmentation.
  constexpr std::int64_t kInfinite = std::numeric_limits<std::int64_t>::max() / 4;
  std::vector<std::int64_t> u(n + 1, 0), v(n + 1, 0), least(n + 1);
  std::vector<std::size_t> p(n + 1, 0), way(n + 1, 0);
  std::vector<bool> used(n + 1);
  for (std::size_t i = 1; i <= n; ++i) {
    p[0] = i;
    std::size_t j0 = 0;
    std::fill(least.begin(), least.end(), kInfinite);
    std::fill(used.begin(), used.end(), false);
    do {
      used[j0] = true;
      const std::size_t i0 = p[j0];
      std::int64_t delta = kInfinite;
      std::size_t j1 = 0;
      for (std::size_t j = 1; j <= n; ++j) {
        if (used[j])
          continue;
        const std::int64_t reduced = costs[(i0 - 1) * n + (j - 1)] - u[i0] - v[j];
        if (reduced < least[j]) {
          least[j] = reduced;
          way[j] = j0;
        }
        if (least[j] < delta) {
          delta = least[j];
          j1 = j;
        }
      }
      for (std::size_t j = 0; j <= n; ++j) {
        if (used[j]) {
          u[p[j]] += delta;
          v[j] -= delta;
        } else {
          least[j] -= delta;
        }
      }
      j0 = j1;
    } while (p[j0] != 0);
    do {
      const std::size_t j1 = way[j0];
      p[j0] = p[j1];
      j0 = j1;
    } while (j0 != 0);
  }
  std::vector<std::size_t> column(n);
  for (std::size_t j = 1; j <= n; ++j)
    column[p[j] - 1] = j - 1;
  return column;
}

std::vector<std::size_t> unfiltered_successors(
    const std::vector<std::span<const std::uint8_t>>& chunks,
    const std::vector<std::vector<std::size_t>>& groups, std::size_t first, std::size_t tail,
    std::uint64_t row_length, std::uint64_t& work) {
  const std::size_t n = groups.size();
  if (n < 3 || n > kMostHintedGroups || first >= n || row_length == 0 ||
      !opens_unfiltered(chunks[groups[first].front()], row_length))
    return {};
  const auto row = static_cast<std::size_t>(row_length);
  // Each group's image data, as far as the headers of the first block's size tell.
  const std::span<const std::uint8_t> opening = chunks[groups[first].front()];
  const auto block_length = static_cast<std::uint16_t>(opening[3] | opening[4] << 8);
  std::vector<std::vector<std::uint8_t>> pixels(n);
  for (std::size_t g = 0; g < n; ++g)
    pixels[g] = without_stored_headers(
        chunks[groups[g].front()].subspan(g == first ? kZlibHeaderBytes : 0), block_length);
  const auto data = [&](std::size_t g) { return std::span<const std::uint8_t>(pixels[g]); };
  for (std::size_t g = 0; g < n; ++g)
    if (g != tail && data(g).size() < row)
      return {};
  if (row > kMostHintCompares / n / n)
    return {};
  // Node n is the stream's end: it is followed by `first`, and follows the tail (or any group).
  const std::size_t nodes = n + 1, end = n;
  std::vector<std::int64_t> costs(nodes * nodes, kForbidden);
  for (std::size_t i = 0; i < n; ++i) {
    if (tail == kNoSuccessor || i == tail)
      costs[i * nodes + end] = 0;
    if (i == tail)
      continue;
    const std::span<const std::uint8_t> above = data(i).last(row);
    for (std::size_t j = 0; j < n; ++j) {
      if (j == i || j == first)
        continue;
      const std::span<const std::uint8_t> below = data(j).first(std::min(row, data(j).size()));
      std::int64_t differ = 0;
      for (std::size_t k = 0; k < below.size(); ++k)
        differ += above[k] != below[k];
      costs[i * nodes + j] = differ;
      work += below.size();
    }
  }
  costs[end * nodes + first] = 0;
  work += kAssignmentWork * nodes * nodes * nodes;
  const std::vector<std::size_t> column = least_cost_assignment(costs, nodes);
  std::vector<std::size_t> successor(n, kNoSuccessor);
  for (std::size_t i = 0; i < n; ++i)
    if (column[i] != end && costs[i * nodes + column[i]] < kForbidden)
      successor[i] = column[i];
  return successor;
}

}  // namespace chunkveil
