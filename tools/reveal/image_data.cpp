#include "tools/reveal/image_data.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <tuple>

#include "common/byte_order.hpp"

namespace chunkveil {
namespace {

// Adam7 (PNG standard, section 8.2): each pass's first column and row and its steps.
struct Adam7Pass {
  std::uint32_t x0, y0, dx, dy;
};
constexpr std::array<Adam7Pass, 7> kAdam7 = {{{0, 0, 8, 8},
                                              {4, 0, 8, 8},
                                              {0, 4, 4, 8},
                                              {2, 0, 4, 4},
                                              {0, 2, 2, 4},
                                              {1, 0, 2, 2},
                                              {0, 1, 1, 2}}};

// Samples per pixel of each colour type (PNG standard, table 11.1); 0 for undefined types.
constexpr unsigned channels(std::uint8_t colour_type) {
  switch (colour_type) {
    case 0:
    case 3:
      return 1;
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 0;
  }
}

// The bit depths that the PNG standard (table 11.1) allows with `colour_type`.
constexpr bool depth_allowed(std::uint8_t colour_type, std::uint8_t depth) {
  switch (colour_type) {
    case 0:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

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

// |x - y|.
constexpr unsigned distance(std::uint8_t x, std::uint8_t y) {
  return x > y ? unsigned{x} - y : unsigned{y} - x;
}

// The median edge detector of LOCO-I (JPEG-LS, ISO/IEC 14495-1, section A.4.1): from the
// neighbours to the left (a), above (b) and above left (c), the plane through the three, a + b - c,
// held between a and b, which follows an edge along either direction.
constexpr std::uint8_t median_predictor(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const int plane = a + b - c;
  return static_cast<std::uint8_t>(std::clamp<int>(plane, std::min(a, b), std::max(a, b)));
}

// Undoes filter `kFilter` (PNG standard, section 9.2) over `filtered`, which continues a row at
// `here[x]` (x >= 1); `above` is the row above (zeros in a pass's first row). Both rows are
// readable from `step` bytes before their start, where they hold zeros. Adds to `distance_sum`
// the distance of each reconstructed byte to what its neighbours predict (median_predictor).
template <int kFilter>
void unfilter(std::span<const std::uint8_t> filtered, std::uint8_t* here, const std::uint8_t* above,
              std::size_t x, std::size_t step, std::uint64_t& distance_sum) {
  // The rows seen one pixel to the left: index x there is the byte step before x.
  const std::uint8_t* const left = here - step;
  const std::uint8_t* const above_left = above - step;
  // Summed apart from `distance_sum`, which the stores to `here` could otherwise alias.
  std::uint64_t sum = 0;
  for (const std::uint8_t byte : filtered) {
    const std::uint8_t a = left[x], b = above[x], c = above_left[x];
    std::uint8_t predicted = 0;
    if constexpr (kFilter == 1)
      predicted = a;
    else if constexpr (kFilter == 2)
      predicted = b;
    else if constexpr (kFilter == 3)
      predicted = static_cast<std::uint8_t>((a + b) / 2);
    else if constexpr (kFilter == 4)
      predicted = paeth(a, b, c);
    const auto value = static_cast<std::uint8_t>(byte + predicted);
    here[x++] = value;
    sum += distance(value, median_predictor(a, b, c));
  }
  distance_sum += sum;
}

// Where the decoded bytes stand among the layout's scanlines, and the rows they reconstruct
// (the filters undone), as far as needed to judge how well new bytes continue the image: the
// row above and the current row. Rows longer than kMaxScoredRow are not reconstructed (their
// bytes are not scored).
class ScanlineCursor {
 public:
  static constexpr std::uint64_t kMaxScoredRow = std::uint64_t{1} << 20;

  explicit ScanlineCursor(const ImageLayout& layout)
      : passes_(&layout.passes()), step_(layout.filter_step()) {
    std::uint64_t longest = 0;
    for (const ImageLayout::Pass& pass : *passes_)
      longest = std::max(longest, pass.row_length);
    if (longest <= kMaxScoredRow) {
      // Three rows, each after step_ zeros: a row of zeros, then two that take turns as the
      // current row and the row above.
      stride_ = step_ + static_cast<std::size_t>(longest);
      rows_.assign(3 * stride_, 0);
    }
  }

  // Becomes a copy of `other`, which must be a cursor of the same layout.
  void copy_from(const ScanlineCursor& other) {
    pass_ = other.pass_;
    row_ = other.row_;
    offset_ = other.offset_;
    filter_ = other.filter_;
    current_ = other.current_;
    // Only the bytes of the current row reconstructed so far and the row above matter.
    if (stride_ != 0 && pass_ < passes_->size()) {
      const auto length = static_cast<std::size_t>((*passes_)[pass_].row_length);
      std::memcpy(row(3 - current_), other.row(3 - current_), length);
      std::memcpy(row(current_), other.row(current_), static_cast<std::size_t>(offset_));
    }
  }

  // Moves over `bytes`; false when a scanline starts with a byte over 4 (no filter type of the
  // PNG standard, section 9.2) or the bytes run past the last scanline. Adds to `distance_sum`
  // how far each reconstructed byte lies from what its neighbours predict (median_predictor),
  // and counts the bytes scored in `scored`.
  bool consume(std::span<const std::uint8_t> bytes, std::uint64_t& distance_sum,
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
        current_ = 3 - current_;
        offset_ = 0;
        if (++row_ == pass.rows) {
          row_ = 0;
          ++pass_;
        }
      }
    }
    return true;
  }

  [[nodiscard]] bool at_end() const noexcept { return pass_ == passes_->size(); }

 private:
  // Row `index` (0: zeros; 1 and 2: the current row and the row above, in turn); index 0 is
  // the place of the filter-type byte, with step_ zeros before it.
  std::uint8_t* row(int index) {
    return rows_.data() + static_cast<std::size_t>(index) * stride_ + step_;
  }
  const std::uint8_t* row(int index) const {
    return rows_.data() + static_cast<std::size_t>(index) * stride_ + step_;
  }

  void reconstruct(std::span<const std::uint8_t> bytes, std::uint64_t& distance_sum) {
    std::uint8_t* const here = row(current_);
    const std::uint8_t* const above = row(row_ == 0 ? 0 : 3 - current_);
    const auto x = static_cast<std::size_t>(offset_);
    switch (filter_) {
      case 0:
        return unfilter<0>(bytes, here, above, x, step_, distance_sum);
      case 1:
        return unfilter<1>(bytes, here, above, x, step_, distance_sum);
      case 2:
        return unfilter<2>(bytes, here, above, x, step_, distance_sum);
      case 3:
        return unfilter<3>(bytes, here, above, x, step_, distance_sum);
      default:
        return unfilter<4>(bytes, here, above, x, step_, distance_sum);
    }
  }

  const std::vector<ImageLayout::Pass>* passes_;
  std::size_t step_;
  std::vector<std::uint8_t> rows_;
  std::size_t stride_ = 0;  // 0: rows too long to reconstruct
  int current_ = 1;
  std::size_t pass_ = 0;
  std::uint64_t row_ = 0;
  std::uint64_t offset_ = 0;
  std::uint8_t filter_ = 0;
};

// How a feed of one chunk's data ended.
enum class Fed {
  Fails,      // the data does not continue the stream under the rules of order_image_data
  Continues,  // it does, all of it
  Stopped,    // no fault so far, but the feed stopped early (see Decoder::feed)
};

// Where a feed may stop before the end of its data.
struct FeedLimits {
  // Stop once this many bytes are scored.
  std::uint64_t score_bytes = std::numeric_limits<std::uint64_t>::max();
  // Stop once kJudgedAfter bytes are scored and their mean distance, in 1/256 units, exceeds
  // this: the data continues the image too badly to be worth inflating in full now.
  std::uint64_t mean_over = std::numeric_limits<std::uint64_t>::max();
};

// The bytes scored before a feed may stop on a bad mean.
constexpr std::uint64_t kJudgedAfter = 256;
// The bytes a feed inflates at its first step; each further step inflates twice as many, up to
// the window's size.
constexpr std::size_t kFirstWindow = 512;

// An inflate state together with the scanline position of what it has produced. zlib's state
// points back at its z_stream, so a Decoder never moves: it is held by unique_ptr.
class Decoder {
 public:
  explicit Decoder(const ImageLayout& layout) : cursor_(layout) {
    // Failure here is a lack of memory, which the C++ runtime reports as for every allocation.
    if (inflateInit(&stream_) != Z_OK)
      throw std::bad_alloc();
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ~Decoder() { inflateEnd(&stream_); }

  // Becomes a copy of `other` (inflateCopy: state and window).
  void copy_from(Decoder& other) {
    inflateEnd(&stream_);
    if (inflateCopy(&stream_, &other.stream_) != Z_OK)
      throw std::bad_alloc();
    cursor_.copy_from(other.cursor_);
  }

  // Inflates `data` as the next part of the stream, the bytes produced going through `window`,
  // and scores the bytes (see distance_sum()). Continues when all of `data` continues the stream
  // under the rules of order_image_data: with `last`, the stream must end exactly at the end of
  // `data`, with every scanline complete; otherwise it must not end within `data`. Stopped when
  // `limits` end the feed first, with no fault found so far.
  Fed feed(std::span<const std::uint8_t> data, bool last, std::span<std::uint8_t> window,
           const FeedLimits& limits = {}) {
    distance_sum_ = 0;
    scored_ = 0;
    // A chunk's data is under 2^31 bytes (PNG standard, section 5.3), so it fits a uInt.
    stream_.next_in = const_cast<Bytef*>(data.data());
    stream_.avail_in = static_cast<uInt>(data.size());
    // The window grows from kFirstWindow, so that a feed that stops early inflates little.
    std::size_t size = std::min(window.size(), kFirstWindow);
    for (;; size = std::min(window.size(), 2 * size)) {
      stream_.next_out = window.data();
      stream_.avail_out = static_cast<uInt>(size);
      const int status = inflate(&stream_, Z_NO_FLUSH);
      const std::size_t produced = size - stream_.avail_out;
      if (!cursor_.consume(window.first(produced), distance_sum_, scored_))
        return Fed::Fails;
      if (status == Z_STREAM_END)
        return last && stream_.avail_in == 0 && cursor_.at_end() ? Fed::Continues : Fed::Fails;
      if (status != Z_OK && status != Z_BUF_ERROR)
        return Fed::Fails;
      if (stream_.avail_in == 0 && stream_.avail_out != 0)
        return last ? Fed::Fails : Fed::Continues;
      if (produced == 0 && status == Z_BUF_ERROR)
        return Fed::Fails;
      if (scored_ >= limits.score_bytes ||
          (scored_ >= kJudgedAfter && distance_sum_ * 256 > limits.mean_over * scored_))
        return Fed::Stopped;
    }
  }

  // How badly the bytes of the last feed continue the image: the sum of the distances of its
  // reconstructed bytes to what their neighbours predict, and the number of bytes scored.
  [[nodiscard]] std::uint64_t distance_sum() const noexcept { return distance_sum_; }
  [[nodiscard]] std::uint64_t scored() const noexcept { return scored_; }

 private:
  z_stream stream_{};
  ScanlineCursor cursor_;
  std::uint64_t distance_sum_ = 0;
  std::uint64_t scored_ = 0;
};

// The chunks' distinct contents: for each, the indices of the chunks that hold it, in order.
// Groups stand in the order of their first chunk; chunks of no bytes are left out.
std::vector<std::vector<std::size_t>> group_identical(
    const std::vector<std::span<const std::uint8_t>>& chunks) {
  std::vector<std::size_t> sorted;
  for (std::size_t i = 0; i < chunks.size(); ++i)
    if (!chunks[i].empty())
      sorted.push_back(i);
  const auto less = [&](std::size_t a, std::size_t b) {
    const auto x = chunks[a], y = chunks[b];
    if (x.size() != y.size())
      return x.size() < y.size();
    const int order = std::memcmp(x.data(), y.data(), x.size());
    return order != 0 ? order < 0 : a < b;
  };
  std::sort(sorted.begin(), sorted.end(), less);
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t k = 0; k < sorted.size(); ++k) {
    const auto here = chunks[sorted[k]];
    if (k == 0 || !std::ranges::equal(chunks[sorted[k - 1]], here))
      groups.emplace_back();
    groups.back().push_back(sorted[k]);
  }
  std::sort(groups.begin(), groups.end(),
            [](const auto& a, const auto& b) { return a.front() < b.front(); });
  return groups;
}

// The search for the order of the IDAT chunks (see order_image_data).
//
// Depth first, one chunk at a time. At each depth every group still available is probed:
// inflated from the state there until kProbeScored bytes are scored. Those that fail are
// dropped; the others are ranked by how well they continue the image, best first, in
// candidates_[d], and next_[d] is the position in it to try next. The ranking changes only which
// chunk is tried first: every chunk placed passes the full checks.
//
// A chunk's score is the mean distance of its bytes to what their neighbours predict, in 1/256
// of a level, drawn towards the score of the chunk placed before by kPriorBytes bytes at that
// score: a chunk that yields a few bytes or none is judged as neither good nor bad, and one that
// yields fewer than kEvidenceBytes is judged together with the chunk that best follows it. The
// right chunks of one image score alike; a wrong one, whose data inflates to noise, scores far
// worse.
//
// The probes rank the right chunk near the top, but over a few hundred bytes a wrong chunk can
// look as good. So the best probed are inflated in full and ranked by their whole data, which
// tells them apart clearly: at least kRescored of them, and then every one whose probe looked no
// worse than half again the best whole score. A feed stops once its mean is clearly worse than
// the best found (a probe: than the chunk placed before); such chunks, and those not inflated in
// full, follow by their probe's score.
//
// A wrong chunk that passes the checks leads the search astray, and the chunks that follow it all
// score badly. So the search runs first leaving out every chunk that scores over kStrictTimes the
// chunk placed before, and keeping at each place no more than the kStrictCandidates best (which
// also bounds its memory to a few bytes per chunk); only when that finds no order does it run
// again over every chunk. The two runs share the trial bound.
//
// The state after depth d is kept for every d that is a multiple of kCheckpointEvery; a backtrack
// rebuilds its state from the checkpoint below.
class OrderSearch {
 public:
  static constexpr std::uint64_t kUnscored = std::numeric_limits<std::uint64_t>::max();

  // `chunks`, `groups` (group_identical), `layout` and `options` must outlive the search.
  OrderSearch(const std::vector<std::span<const std::uint8_t>>& chunks,
              const std::vector<std::vector<std::size_t>>& groups, const ImageLayout& layout,
              const SearchOptions& options)
      : chunks_(chunks), groups_(groups), layout_(layout), options_(options) {
    for (const auto& group : groups_)
      placing_ += group.size();
  }

  // One run (see above); the order of the groups, or empty when none was found or the trial
  // bound was reached (out_of_trials()).
  std::vector<std::size_t> run(bool strict) {
    strict_ = strict;
    order_.clear();
    order_.reserve(placing_);
    left_.clear();
    for (const auto& group : groups_)
      left_.push_back(group.size());
    candidates_.assign(placing_, {});
    next_.assign(placing_, 0);
    checkpoints_.clear();
    checkpoints_.push_back(std::make_unique<Decoder>(layout_));
    current_ = std::make_unique<Decoder>(layout_);
    trial_ = std::make_unique<Decoder>(layout_);
    ahead_ = std::make_unique<Decoder>(layout_);
    current_->copy_from(*checkpoints_.front());
    reference_ = kUnscored;
    bool ranked = false;  // whether candidates_[order_.size()] holds this visit's ranking

    while (order_.size() < placing_) {
      const std::size_t depth = order_.size();
      const bool last = depth + 1 == placing_;
      if (!ranked && !rank(depth, last))
        break;
      ranked = false;
      if (place_next(depth, last))
        continue;
      if (out_of_trials_)
        break;
      // No group continues the stream here: undo the chunk placed last and try its next rival.
      candidates_[depth] = {};
      if (order_.empty())
        break;
      undo_last();
      ranked = true;
    }
    if (out_of_trials_ || order_.size() < placing_)
      order_.clear();
    return order_;
  }

  [[nodiscard]] bool out_of_trials() const noexcept { return out_of_trials_; }

 private:
  static constexpr std::size_t kCheckpointEvery = 64;
  static constexpr std::uint64_t kProbeScored = 2048;
  static constexpr std::size_t kRescored = 4;
  static constexpr std::uint64_t kPriorBytes = 32;
  static constexpr std::uint64_t kStrictTimes = 8;
  static constexpr std::size_t kStrictCandidates = 16;
  static constexpr std::uint64_t kEvidenceBytes = 64;
  // The score taken for a chunk when none was placed before: 16 levels a byte.
  static constexpr std::uint64_t kNeutral = 16 * 256;

  // Each candidate's probe score and, once inflated in full, its whole data's score.
  struct Ranked {
    std::uint64_t probe;
    std::uint64_t whole;
    std::uint32_t group;
  };

  // A score somewhat worse than `score`: half as large again, and at least a quarter of a level
  // per byte worse, for images whose bytes hardly differ.
  static std::uint64_t worse_than(std::uint64_t score) {
    return score == kUnscored ? kUnscored : score + std::max<std::uint64_t>(score / 2, 64);
  }

  std::uint64_t score_of(std::uint64_t sum, std::uint64_t scored) const {
    const std::uint64_t prior = reference_ == kUnscored ? kNeutral : reference_;
    return (sum * 256 + kPriorBytes * prior) / (scored + kPriorBytes);
  }
  // The score of the last trial.
  std::uint64_t score() const { return score_of(trial_->distance_sum(), trial_->scored()); }

  // One trial of `g` from the state after the chunks placed (or `from`), into trial_, within the
  // trial bound.
  Fed try_group(std::size_t g, bool last, const FeedLimits& limits, Decoder* from = nullptr) {
    if (trials_ == options_.max_trials) {
      out_of_trials_ = true;
      return Fed::Fails;
    }
    ++trials_;
    trial_->copy_from(from != nullptr ? *from : *current_);
    return trial_->feed(chunks_[groups_[g].front()], last, window_, limits);
  }

  // The score of the probe just made of `g` (the state after it in trial_), which scored too few
  // bytes to tell: the best score of it and a chunk that follows it, over their bytes together;
  // kUnscored when no chunk can follow it.
  std::uint64_t look_ahead(std::size_t g, std::size_t depth) {
    ahead_->copy_from(*trial_);
    const std::uint64_t sum = trial_->distance_sum(), scored = trial_->scored();
    std::uint64_t best = kUnscored;
    --left_[g];
    for (std::size_t h = 0; h < groups_.size() && !out_of_trials_; ++h) {
      if (left_[h] == 0)
        continue;
      const Fed fed =
          try_group(h, depth + 2 == placing_,
                    {.score_bytes = kProbeScored, .mean_over = worse_than(best)}, ahead_.get());
      if (fed != Fed::Fails)
        best = std::min(best, score_of(trial_->distance_sum() + sum, trial_->scored() + scored));
    }
    ++left_[g];
    return best;
  }

  // Fills candidates_[depth] with the groups that may stand there, best first; false when the
  // trial bound was reached.
  bool rank(std::size_t depth, bool last) {
    const std::uint64_t strict_limit =
        strict_ && reference_ != kUnscored ? reference_ * kStrictTimes + 512 : kUnscored;
    std::vector<Ranked> ranked;
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      if (left_[g] == 0)
        continue;
      const Fed fed =
          try_group(g, last, {.score_bytes = kProbeScored, .mean_over = worse_than(reference_)});
      if (fed == Fed::Fails)
        continue;
      std::uint64_t probe = score();
      if (fed == Fed::Continues && !last && trial_->scored() < kEvidenceBytes) {
        probe = look_ahead(g, depth);
        if (probe == kUnscored)
          continue;
        ranked.push_back({probe, probe, static_cast<std::uint32_t>(g)});
      } else if (probe <= strict_limit) {
        ranked.push_back(
            {probe, fed == Fed::Continues ? probe : kUnscored, static_cast<std::uint32_t>(g)});
      }
    }
    if (out_of_trials_)
      return false;
    // Ties are broken by group, with std::sort (libstdc++'s stable_sort uses a function that
    // clang reports as deprecated).
    std::sort(ranked.begin(), ranked.end(), [](const Ranked& x, const Ranked& y) {
      return std::tie(x.probe, x.group) < std::tie(y.probe, y.group);
    });
    std::uint64_t best_whole = kUnscored;
    for (const Ranked& entry : ranked)
      best_whole = std::min(best_whole, entry.whole);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < ranked.size(); ++i) {
      Ranked entry = ranked[i];
      if (entry.whole == kUnscored && (i < kRescored || entry.probe <= worse_than(best_whole))) {
        const Fed fed = try_group(entry.group, last, {.mean_over = worse_than(best_whole)});
        if (fed == Fed::Fails)
          continue;
        if (fed == Fed::Continues) {
          entry.whole = score();
          best_whole = std::min(best_whole, entry.whole);
        }
      }
      if (entry.whole == kUnscored || entry.whole <= strict_limit)
        ranked[kept++] = entry;
    }
    if (out_of_trials_)
      return false;
    ranked.resize(kept);
    std::sort(ranked.begin(), ranked.end(), [](const Ranked& x, const Ranked& y) {
      return std::tie(x.whole, x.probe, x.group) < std::tie(y.whole, y.probe, y.group);
    });
    if (strict_ && ranked.size() > kStrictCandidates)
      ranked.resize(kStrictCandidates);
    candidates_[depth].clear();
    for (const Ranked& entry : ranked)
      candidates_[depth].push_back(entry.group);
    next_[depth] = 0;
    return true;
  }

  // Places the next of candidates_[depth] that continues the stream; false when none does (or
  // the trial bound was reached).
  bool place_next(std::size_t depth, bool last) {
    while (next_[depth] < candidates_[depth].size()) {
      const std::size_t g = candidates_[depth][next_[depth]++];
      if (try_group(g, last, {}) != Fed::Continues) {
        if (out_of_trials_)
          return false;
        continue;
      }
      reference_ = score();
      order_.push_back(g);
      --left_[g];
      std::swap(current_, trial_);
      if ((depth + 1) % kCheckpointEvery == 0) {
        const std::size_t slot = (depth + 1) / kCheckpointEvery;
        if (slot == checkpoints_.size())
          checkpoints_.push_back(std::make_unique<Decoder>(layout_));
        checkpoints_[slot]->copy_from(*current_);
      }
      if (depth + 1 > deepest_) {
        deepest_ = depth + 1;
        if (options_.progress)
          options_.progress(deepest_, placing_);
      }
      return true;
    }
    return false;
  }

  // Undoes the chunk placed last: its group is available again, and current_ is the state
  // before it, rebuilt from the checkpoint below.
  void undo_last() {
    ++left_[order_.back()];
    order_.pop_back();
    const std::size_t back_to = order_.size();
    const std::size_t base = back_to / kCheckpointEvery * kCheckpointEvery;
    current_->copy_from(*checkpoints_[base / kCheckpointEvery]);
    for (std::size_t d = base; d < back_to; ++d)
      current_->feed(chunks_[groups_[order_[d]].front()], false, window_);
  }

  const std::vector<std::span<const std::uint8_t>>& chunks_;
  const std::vector<std::vector<std::size_t>>& groups_;
  const ImageLayout& layout_;
  const SearchOptions& options_;
  std::size_t placing_ = 0;                  // the chunks with bytes, which the search places
  std::array<std::uint8_t, 4096> window_{};  // what each feed inflates goes through here
  std::uint64_t trials_ = 0;                 // over all runs
  std::size_t deepest_ = 0;                  // over all runs
  bool out_of_trials_ = false;
  // The state of one run.
  bool strict_ = true;
  std::vector<std::size_t> order_;
  std::vector<std::size_t> left_;
  std::vector<std::vector<std::uint32_t>> candidates_;
  std::vector<std::size_t> next_;
  std::vector<std::unique_ptr<Decoder>> checkpoints_;
  std::unique_ptr<Decoder> current_, trial_, ahead_;
  std::uint64_t reference_ = kUnscored;  // the score of the chunk placed last
};

IoError invalid(std::string text) {
  return IoError(ErrorKind::InvalidData, std::move(text));
}

}  // namespace

std::expected<ImageLayout, IoError> ImageLayout::of_header(
    std::span<const std::uint8_t> ihdr_data) {
  if (ihdr_data.size() != 13)
    return std::unexpected(
        invalid("IHDR chunk holds " + std::to_string(ihdr_data.size()) + " bytes, not 13"));
  const std::uint32_t width = load_be32(ihdr_data.subspan<0, 4>());
  const std::uint32_t height = load_be32(ihdr_data.subspan<4, 4>());
  const std::uint8_t depth = ihdr_data[8], colour = ihdr_data[9];
  const std::uint8_t compression = ihdr_data[10], filter = ihdr_data[11], interlace = ihdr_data[12];
  // PNG standard, section 11.2.1: dimensions from 1 to 2^31 - 1; methods 0 (and Adam7, 1).
  constexpr std::uint32_t kMaxDimension = 0x7FFFFFFF;
  if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension ||
      !depth_allowed(colour, depth) || compression != 0 || filter != 0 || interlace > 1)
    return std::unexpected(
        invalid("IHDR chunk has impossible values: width " + std::to_string(width) + ", height " +
                std::to_string(height) + ", bit depth " + std::to_string(depth) + ", colour type " +
                std::to_string(colour) + ", compression " + std::to_string(compression) +
                ", filter " + std::to_string(filter) + ", interlace " + std::to_string(interlace)));

  const std::uint64_t bits_per_pixel = std::uint64_t{channels(colour)} * depth;
  const auto add_pass = [&](ImageLayout& layout, std::uint64_t columns, std::uint64_t rows) {
    if (columns != 0 && rows != 0)
      layout.passes_.push_back({1 + (columns * bits_per_pixel + 7) / 8, rows});
  };
  ImageLayout layout;
  layout.filter_step_ = static_cast<std::size_t>(std::max<std::uint64_t>(1, bits_per_pixel / 8));
  if (interlace == 0) {
    add_pass(layout, width, height);
  } else {
    for (const Adam7Pass& pass : kAdam7)
      add_pass(layout, width > pass.x0 ? (width - pass.x0 + pass.dx - 1) / pass.dx : 0,
               height > pass.y0 ? (height - pass.y0 + pass.dy - 1) / pass.dy : 0);
  }
  return layout;
}

std::uint64_t ImageLayout::total_bytes() const noexcept {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t total = 0;
  for (const Pass& pass : passes_) {
    if (pass.row_length > kMax / pass.rows)
      return kMax;
    const std::uint64_t bytes = pass.row_length * pass.rows;
    if (bytes > kMax - total)
      return kMax;
    total += bytes;
  }
  return total;
}

std::expected<std::vector<std::size_t>, IoError> order_image_data(
    const std::vector<std::span<const std::uint8_t>>& chunks, const ImageLayout& layout,
    const SearchOptions& options) {
  if (chunks.empty())
    return std::unexpected(invalid("The file has no IDAT chunk"));
  const auto no_order = [] {
    return std::unexpected(
        invalid("The IDAT chunks decode in no order: the image data is damaged or incomplete"));
  };
  const std::vector<std::vector<std::size_t>> groups = group_identical(chunks);
  if (groups.empty())
    return no_order();
  // Kept off the stack: it holds a window of some kilobytes besides its states.
  auto search = std::make_unique<OrderSearch>(chunks, groups, layout, options);
  std::vector<std::size_t> order = search->run(true);
  if (order.empty() && !search->out_of_trials())
    order = search->run(false);
  if (search->out_of_trials())
    return std::unexpected(invalid("No order of the " + std::to_string(chunks.size()) +
                                   " IDAT chunks found within " +
                                   std::to_string(options.max_trials) + " chunk trials"));
  if (order.empty())
    return no_order();

  std::vector<std::size_t> result;
  result.reserve(chunks.size());
  std::vector<std::size_t> used(groups.size(), 0);
  for (const std::size_t g : order)
    result.push_back(groups[g][used[g]++]);
  for (std::size_t i = 0; i < chunks.size(); ++i)
    if (chunks[i].empty())
      result.push_back(i);
  return result;
}

}  // namespace chunkveil
