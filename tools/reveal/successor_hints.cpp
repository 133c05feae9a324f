#include "tools/reveal/successor_hints.hpp"

#include <algorithm>
#include <ranges>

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

SuccessorHints unfiltered_successors(const std::vector<std::span<const std::uint8_t>>& chunks,
                                     const std::vector<std::vector<std::size_t>>& groups,
                                     std::size_t first, std::size_t tail, std::uint64_t row_length,
                                     std::uint64_t& work) {
  const std::size_t n = groups.size();
  if (n < 3 || n > kMostHintedGroups || first >= n || row_length == 0 ||
      !opens_unfiltered(chunks[groups[first].front()], row_length))
    return {};
  const auto row = static_cast<std::size_t>(row_length);
  const auto raw = [&](std::size_t g) { return chunks[groups[g].front()]; };
  // Group b's bytes [below, below + length) are compared, `lag` places after group a: where the
  // chunks hold a scanline or more, the first scanline of b under the end of a.
  std::size_t lag = 1, below = 0, length = row;
  const bool whole_rows =
      std::ranges::all_of(std::views::iota(std::size_t{0}, n),
                          [&](std::size_t g) { return g == tail || raw(g).size() >= row; });
  if (!whole_rows) {
    const std::size_t size = raw(first).size();
    for (std::size_t g = 0; g < n; ++g)
      if (g != tail && raw(g).size() != size)
        return {};
    const std::size_t q = row / size, rest = row % size;
    if (rest >= size - rest) {
      lag = q + 1;
      length = rest;
    } else {
      lag = q;
      below = rest;
      length = size - rest;
    }
  }
  // With as many chains as groups, or more, hardly a chunk stands its lag after another (and the
  // chains' ends would outnumber the groups in the assignment).
  if (lag >= n || length > kMostHintCompares / n / n)
    return {};
  // Each group's image data, as far as the headers of the first block's size tell.
  const std::span<const std::uint8_t> opening = raw(first);
  const auto block_length = static_cast<std::uint16_t>(opening[3] | opening[4] << 8);
  std::vector<std::vector<std::uint8_t>> pixels(n);
  for (std::size_t g = 0; g < n; ++g)
    pixels[g] =
        without_stored_headers(raw(g).subspan(g == first ? kZlibHeaderBytes : 0), block_length);
  // Nodes n .. n + lag - 1 are the chains' ends: each follows a group (the tail, where there is
  // one chain and it is known) and is followed by a group (`first`, where there is one chain).
  const std::size_t nodes = n + lag;
  std::vector<std::int64_t> costs(nodes * nodes, kForbidden);
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t end = n; end < nodes; ++end) {
      if (lag > 1 || tail == kNoSuccessor || a == tail)
        costs[a * nodes + end] = 0;
      if (lag > 1 || a == first)
        costs[end * nodes + a] = 0;
    }
    if (a == tail)
      continue;
    // Byte k of b lies under byte k + shift of a's image data: b's data starts lag - 1 chunks of
    // the one size, and a's data, after a's, and `row` bytes later (the headers of the chunks
    // between, whose places are not known, left out).
    const std::span<const std::uint8_t> upper = pixels[a];
    const auto shift = static_cast<std::ptrdiff_t>((lag - 1) * raw(first).size() + upper.size()) -
                       static_cast<std::ptrdiff_t>(row);
    for (std::size_t b = 0; b < n; ++b) {
      if (b == a || b == first)
        continue;
      const std::span<const std::uint8_t> lower = pixels[b];
      const auto k_from = std::max<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(below), -shift);
      const auto k_to = std::min<std::ptrdiff_t>(
          static_cast<std::ptrdiff_t>(std::min(lower.size(), below + length)),
          static_cast<std::ptrdiff_t>(upper.size()) - shift);
      if (k_to <= k_from)
        continue;
      std::int64_t differ = 0;
      for (std::ptrdiff_t k = k_from; k < k_to; ++k)
        differ += upper[static_cast<std::size_t>(k + shift)] != lower[static_cast<std::size_t>(k)];
      // Fewer bytes compared (a short chunk's, the tail's) count as many as `length` would.
      const auto compared = static_cast<std::uint64_t>(k_to - k_from);
      costs[a * nodes + b] = static_cast<std::int64_t>(
          (static_cast<std::uint64_t>(differ) * length + compared - 1) / compared);
      work += compared;
    }
  }
  work += kAssignmentWork * nodes * nodes * nodes;
  const std::vector<std::size_t> column = least_cost_assignment(costs, nodes);
  SuccessorHints hints{lag, std::vector<std::size_t>(n, kNoSuccessor)};
  for (std::size_t a = 0; a < n; ++a)
    if (column[a] < n && costs[a * nodes + column[a]] < kForbidden)
      hints.successor[a] = column[a];
  return hints;
}

}  // namespace chunkveil
