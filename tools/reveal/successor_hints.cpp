#include "tools/reveal/successor_hints.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "tools/reveal/stored_headers.hpp"

namespace chunkveil {
namespace {

// Whether `data`, a stream's first chunk (the zlib header first), opens with stored blocks as zlib
// writes them whose scanlines of `row_length` bytes, as far as the chunk holds them, all start
// with filter type None (0).
bool opens_unfiltered(std::span<const std::uint8_t> data, std::uint64_t row_length) {
  if (data.size() <= kZlibHeader)
    return false;
  std::size_t at = kZlibHeader;
  std::uint64_t offset = 0;  // of the image data at `at`
  while (data.size() - at > kStoredHeader) {
    const auto header = data.subspan(at).first<kStoredHeader>();
    if (!is_stored_header(header))
      return false;
    const std::uint64_t length = stored_length(header);
    at += kStoredHeader;
    const std::size_t held =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, data.size() - at));
    for (std::uint64_t start = (row_length - offset % row_length) % row_length; start < held;
         start += row_length)
      if (data[at + start] != 0)
        return false;
    at += held;
    offset += held;
    if (header[0] == 1 || held < length)
      break;
  }
  return offset != 0;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> without_stored_headers(std::span<const std::uint8_t> bytes,
                                                                std::uint16_t block_length) {
  const StoredHeader inner = stored_header(block_length, false),
                     last = stored_header(block_length, true);
  std::optional<std::vector<std::uint8_t>> out;
  std::size_t copied = 0;  // the bytes before it that out holds
  for (std::size_t k = 0; bytes.size() - k >= kStoredHeader;) {
    const auto here = bytes.subspan(k).first<kStoredHeader>();
    if (!std::ranges::equal(here, inner) && !std::ranges::equal(here, last)) {
      ++k;
      continue;
    }
    if (!out)
      out.emplace().reserve(bytes.size());
    out->insert(out->end(), bytes.begin() + static_cast<std::ptrdiff_t>(copied),
                bytes.begin() + static_cast<std::ptrdiff_t>(k));
    k += kStoredHeader;
    copied = k;
  }
  if (out)
    out->insert(out->end(), bytes.begin() + static_cast<std::ptrdiff_t>(copied), bytes.end());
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
  const std::size_t size = raw(first).size();
  bool whole_rows = true, one_size = true;
  for (std::size_t g = 0; g < n; ++g) {
    if (g == tail)
      continue;
    whole_rows = whole_rows && raw(g).size() >= row;
    one_size = one_size && raw(g).size() == size;
  }
  if (!whole_rows) {
    if (!one_size)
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
  // Each group's image data, as far as the headers of the first block's size tell: a view of its
  // bytes, or of a copy without the headers it holds.
  const auto block_length = static_cast<std::uint16_t>(
      stored_length(raw(first).subspan(kZlibHeader).first<kStoredHeader>()));
  std::vector<std::vector<std::uint8_t>> stripped;
  stripped.reserve(n);
  std::vector<std::span<const std::uint8_t>> pixels(n);
  for (std::size_t g = 0; g < n; ++g) {
    const std::span<const std::uint8_t> bytes = raw(g).subspan(g == first ? kZlibHeader : 0);
    std::optional<std::vector<std::uint8_t>> data = without_stored_headers(bytes, block_length);
    pixels[g] =
        data ? std::span<const std::uint8_t>(stripped.emplace_back(std::move(*data))) : bytes;
  }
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
    const auto shift = static_cast<std::ptrdiff_t>((lag - 1) * size + upper.size()) -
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
