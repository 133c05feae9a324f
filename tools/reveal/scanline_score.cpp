#include "tools/reveal/scanline_score.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace chunkveil {
namespace {

// The Paeth predictor (PNG standard, section 9.4).
constexpr std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p;
  const int pb = p > b ? p - b : b - p;
  const int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc)
    return a;
  return pb <= pc ? b : c;
}

// Undoes filter `kFilter`, one that predicts from the byte on the left (Sub, Average or Paeth),
// over in[0] .. in[n - 1], which continue a row at here[x], for pixels of kStep bytes. Each byte
// depends on the one kStep before it, reconstructed just now: those of the last pixel are kept in
// registers, one for each of the pixel's bytes, rather than read back from the row, which would
// wait on the store of each byte.
template <int kFilter, std::size_t kStep>
void unfilter_from_left(const std::uint8_t* __restrict in, std::size_t n,
                        std::uint8_t* __restrict here, const std::uint8_t* __restrict above,
                        std::size_t x) {
  // The rows seen one pixel to the left: index at there is the byte kStep before at, in the
  // zeros before a row's start for its first pixel (an index below zero would wrap).
  const std::uint8_t* const left_row = here - kStep;
  const std::uint8_t* const above_left = above - kStep;
  std::array<std::uint8_t, kStep> left;
  for (std::size_t j = 0; j < kStep; ++j)
    left[j] = left_row[x + j];
  const auto one = [&](std::size_t i, std::size_t j) {
    const std::size_t at = x + i;
    const std::uint8_t a = left[j], b = above[at];
    std::uint8_t predicted;
    if constexpr (kFilter == 1)
      predicted = a;
    else if constexpr (kFilter == 3)
      predicted = static_cast<std::uint8_t>((a + b) / 2);
    else
      predicted = paeth(a, b, above_left[at]);
    left[j] = static_cast<std::uint8_t>(in[i] + predicted);
    here[at] = left[j];
  };
  std::size_t i = 0;
  for (; n - i >= kStep; i += kStep)
    for (std::size_t j = 0; j < kStep; ++j)
      one(i + j, j);
  for (std::size_t j = 0; i + j < n; ++j)
    one(i + j, j);
}

// Undoes filter `kFilter` (PNG standard, section 9.2) over `filtered`, which continues a row at
// `here[x]` (x >= 1); `above` is the row above (zeros in a pass's first row). Both rows are
// readable from `step` bytes before their start, where they hold zeros. `step` is a pixel's
// bytes: 1, 2, 3, 4, 6 or 8 (ImageLayout::filter_step).
template <int kFilter>
void unfilter(std::span<const std::uint8_t> filtered, std::uint8_t* __restrict here,
              const std::uint8_t* __restrict above, std::size_t x, std::size_t step) {
  const std::uint8_t* const in = filtered.data();
  const std::size_t n = filtered.size();
  if constexpr (kFilter == 0) {
    std::memcpy(here + x, in, n);
  } else if constexpr (kFilter == 2) {
    for (std::size_t i = 0; i < n; ++i)
      here[x + i] = static_cast<std::uint8_t>(in[i] + above[x + i]);
  } else {
    switch (step) {
      case 1:
        return unfilter_from_left<kFilter, 1>(in, n, here, above, x);
      case 2:
        return unfilter_from_left<kFilter, 2>(in, n, here, above, x);
      case 3:
        return unfilter_from_left<kFilter, 3>(in, n, here, above, x);
      case 4:
        return unfilter_from_left<kFilter, 4>(in, n, here, above, x);
      case 6:
        return unfilter_from_left<kFilter, 6>(in, n, here, above, x);
      default:
        return unfilter_from_left<kFilter, 8>(in, n, here, above, x);
    }
  }
}

// The median edge detector of LOCO-I (JPEG-LS, ISO/IEC 14495-1, section A.4.1): from the
// neighbours to the left (a), above (b) and above left (c), the plane through the three,
// a + b - c, held between a and b, which follows an edge along either direction. On bytes alone,
// so that the compiler turns the loops that call it into vector instructions on 16 or 32 bytes at
// once: where c is at least max(a, b) the plane lies at or below min(a, b), where c is at most
// min(a, b) at or above max(a, b), and otherwise between the two, where a + b - c taken modulo
// 256 is exact.
inline std::uint8_t median_edge(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const std::uint8_t low = std::min(a, b), high = std::max(a, b);
  const auto plane = static_cast<std::uint8_t>(a + b - c);
  return c >= high ? low : c <= low ? high : plane;
}

// Where the byte above (b) and the one above it (b2) differ by no more than this, the picture
// changes smoothly down the column, and the line through them predicts the next byte (see
// line_or_edge); where they differ more, an edge or a line one pixel thin lies just above.
constexpr std::uint8_t kSmoothColumn = 16;

// The prediction of a byte from a pass's third row on, where the two rows above are known: where
// the column runs smoothly (kSmoothColumn), the byte above held between the byte on the left and
// the line through the two bytes above (2b - b2, held within 0 and 255), that is, the median of the
// three; elsewhere the median edge detector. A filter predicts each byte from its left and upper
// neighbours, and the data of a wrong chunk reconstructs to bytes that lie as near those as the
// right chunk's: the median edge detector scores them alike, and a wrong chunk of a plain or smooth
// stretch better than the right one of a busy stretch. The line through the two rows above is a
// prediction that no filter makes, and that the right chunk, which continues the picture's
// vertical course, meets best. But after a line one pixel thin, the line through it points far off,
// where the median edge detector follows the edge. Measured on the real images
// (docs/real-images.md): the right chunk is ranked first far more often in stored blocks, and more
// images of most kinds are restored. On bytes alone, as median_edge.
inline std::uint8_t line_or_edge(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t b2) {
  const std::uint8_t lower = std::min(b, b2);
  const auto rise = static_cast<std::uint8_t>(b - lower),
             fall = static_cast<std::uint8_t>(b2 - lower);
  // b + rise held at 255: rise is added only as far as 255 - b (~b) allows; then fall taken off,
  // held at 0 (one of the two is 0).
  const auto raised = static_cast<std::uint8_t>(b + std::min(rise, static_cast<std::uint8_t>(~b)));
  const auto line = static_cast<std::uint8_t>(raised - std::min(fall, raised));
  const std::uint8_t along = std::max(std::min(a, b), std::min(std::max(a, b), line));
  const std::uint8_t edge = median_edge(a, b, c);
  return std::max(rise, fall) <= kSmoothColumn ? along : edge;
}

// The sum of the distances of the reconstructed bytes here[x] .. here[x + n - 1] to their
// prediction, for rows as unfilter takes them: from a pass's third row on (kTwoAbove, `above2` the
// row two above) line_or_edge's, in its first two rows median_edge's.
template <bool kTwoAbove>
std::uint64_t distance_sum_of(const std::uint8_t* __restrict here,
                              const std::uint8_t* __restrict above,
                              const std::uint8_t* __restrict above2, std::size_t x, std::size_t n,
                              std::size_t step) {
  const std::uint8_t* const left = here - step;  // as in unfilter
  const std::uint8_t* const above_left = above - step;
  std::uint32_t sum = 0;  // at most 255 a byte: a row segment of up to 2^24 bytes fits
  std::uint64_t total = 0;
  constexpr std::size_t kBlock = std::size_t{1} << 16;
  for (std::size_t start = 0; start < n; start += kBlock) {
    const std::size_t end = std::min(n, start + kBlock);
    for (std::size_t i = start; i < end; ++i) {
      const std::size_t at = x + i;
      const std::uint8_t a = left[at], b = above[at], c = above_left[at], v = here[at];
      std::uint8_t predicted;
      if constexpr (kTwoAbove)
        predicted = line_or_edge(a, b, c, above2[at]);
      else
        predicted = median_edge(a, b, c);
      sum += static_cast<std::uint32_t>(std::max(v, predicted) - std::min(v, predicted));
    }
    total += sum;
    sum = 0;
  }
  return total;
}

// The distances of here[x] .. here[x + n - 1] (distance_sum_of), with the line through the rows
// above where `above2`, the row two above, is given: from a pass's third row on.
std::uint64_t distances(const std::uint8_t* here, const std::uint8_t* above,
                        const std::uint8_t* above2, std::size_t x, std::size_t n,
                        std::size_t step) {
  return above2 == nullptr ? distance_sum_of<false>(here, above, nullptr, x, n, step)
                           : distance_sum_of<true>(here, above, above2, x, n, step);
}

}  // namespace

ScanlineScore::ScanlineScore(const ImageLayout& layout)
    : passes_(&layout.passes()),
      step_(layout.filter_step()),
      seam_weight_(layout.indexed() ? kIndexedSeamWeight : 1),
      index_levels_(layout.index_levels()) {
  std::uint64_t longest = 0;
  for (const ImageLayout::Pass& pass : *passes_)
    longest = std::max(longest, pass.row_length);
  if (longest <= kMaxScoredRow) {
    // Four rows, each after step_ zeros: a row of zeros, then three that take turns as the
    // current row, the row above and the row above that.
    stride_ = step_ + static_cast<std::size_t>(longest);
    rows_.assign(4 * stride_, 0);
    if (index_levels_ != nullptr)
      levels_.assign(rows_.size(), 0);
  }
}

void ScanlineScore::copy_from(const ScanlineScore& other) {
  pass_ = other.pass_;
  row_ = other.row_;
  offset_ = other.offset_;
  filter_ = other.filter_;
  current_ = other.current_;
  // Only the bytes of the current row reconstructed so far and the rows above matter; the row two
  // above only from a pass's third row on (see reconstruct).
  if (stride_ != 0 && pass_ < passes_->size()) {
    const auto length = static_cast<std::size_t>((*passes_)[pass_].row_length);
    const int above = above_of(current_);
    const auto copy_rows = [&](std::vector<std::uint8_t>& to,
                               const std::vector<std::uint8_t>& from) {
      const auto copy = [&](int index, std::size_t bytes) {
        std::memcpy(to.data() + row_at(index), from.data() + row_at(index), bytes);
      };
      copy(above, length);
      if (row_ >= 2)
        copy(above_of(above), length);
      copy(current_, static_cast<std::size_t>(offset_));
    };
    copy_rows(rows_, other.rows_);
    if (index_levels_ != nullptr)
      copy_rows(levels_, other.levels_);
  }
}

bool ScanlineScore::consume(std::span<const std::uint8_t> bytes, std::uint64_t& distance_sum,
                            std::uint64_t& scored) {
  const auto& passes = *passes_;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (pass_ == passes.size())
      return false;
    const ImageLayout::Pass& pass = passes[pass_];
    if (offset_ == 0) {
      if (bytes[at] > 4)
        return false;
      filter_ = bytes[at++];
      offset_ = 1;
      continue;
    }
    const std::uint64_t rest_of_row = pass.row_length - offset_;
    const std::size_t remaining = bytes.size() - at;
    const std::size_t take =
        remaining < rest_of_row ? remaining : static_cast<std::size_t>(rest_of_row);
    if (stride_ != 0) {
      reconstruct(bytes.subspan(at, take), distance_sum);
      scored += take;
    }
    at += take;
    offset_ += take;
    if (offset_ == pass.row_length) {
      current_ = current_ == 3 ? 1 : current_ + 1;
      offset_ = 0;
      if (++row_ == pass.rows) {
        row_ = 0;
        ++pass_;
      }
    }
  }
  return true;
}

std::uint8_t* ScanlineScore::row(int index) {
  return rows_.data() + row_at(index);
}
std::uint8_t* ScanlineScore::level_row(int index) {
  return levels_.data() + row_at(index);
}

void ScanlineScore::reconstruct(std::span<const std::uint8_t> bytes, std::uint64_t& distance_sum) {
  std::uint8_t* const here = row(current_);
  const std::uint8_t* const above = row(row_ == 0 ? 0 : above_of(current_));
  const auto x = static_cast<std::size_t>(offset_);
  switch (filter_) {
    case 0:
      unfilter<0>(bytes, here, above, x, step_);
      break;
    case 1:
      unfilter<1>(bytes, here, above, x, step_);
      break;
    case 2:
      unfilter<2>(bytes, here, above, x, step_);
      break;
    case 3:
      unfilter<3>(bytes, here, above, x, step_);
      break;
    default:
      unfilter<4>(bytes, here, above, x, step_);
      break;
  }
  if (index_levels_ != nullptr)
    return score_levels(x, bytes.size(), distance_sum);
  distance_sum += distances(here, above, row_ < 2 ? nullptr : row(above_of(above_of(current_))), x,
                            bytes.size(), step_);
}

void ScanlineScore::score_levels(std::size_t x, std::size_t n, std::uint64_t& distance_sum) {
  const std::uint8_t* const indices = row(current_);
  std::uint8_t* const here = level_row(current_);
  for (std::size_t at = x; at < x + n; ++at)
    here[at] = (*index_levels_)[indices[at]];
  const std::uint8_t* const above = level_row(row_ == 0 ? 0 : above_of(current_));
  distance_sum += distances(
      here, above, row_ < 2 ? nullptr : level_row(above_of(above_of(current_))), x, n, step_);
}

}  // namespace chunkveil
