#include "tools/reveal/inflate_state.hpp"

#include <algorithm>
#include <cstdlib>

#include "platform/out_of_memory.hpp"

namespace chunkveil {
namespace {

// zlib's allocation hooks (zlib.h, "zalloc"), drawing from the state's InflatePool.
voidpf take_from_pool(voidpf pool, uInt items, uInt size) {
  return static_cast<InflatePool*>(pool)->take(std::size_t{items} * size);
}

void give_to_pool(voidpf pool, voidpf block) {
  static_cast<InflatePool*>(pool)->give_back(block);
}

// The size stored before each block, so that a block given back can be taken again by size.
constexpr std::size_t kHeader = alignof(std::max_align_t);

}  // namespace

InflatePool::~InflatePool() {
  for (const Block& block : free_)
    std::free(block.address);
}

void* InflatePool::take(std::size_t bytes) noexcept {
  if (bytes > limit_ - taken_) {
    last_failed_ = bytes;
    return nullptr;
  }
  taken_ += bytes;
  for (std::size_t i = 0; i < free_.size(); ++i) {
    if (free_[i].bytes == bytes) {
      void* const address = free_[i].address;
      free_[i] = free_.back();
      free_.pop_back();
      return static_cast<char*>(address) + kHeader;
    }
  }
  void* const address = bytes > SIZE_MAX - kHeader ? nullptr : std::malloc(kHeader + bytes);
  if (address == nullptr) {
    taken_ -= bytes;
    last_failed_ = bytes;
    return nullptr;
  }
  *static_cast<std::size_t*>(address) = bytes;
  return static_cast<char*>(address) + kHeader;
}

void InflatePool::give_back(void* block) noexcept {
  if (block == nullptr)
    return;
  void* const address = static_cast<char*>(block) - kHeader;
  const std::size_t bytes = *static_cast<std::size_t*>(address);
  taken_ -= bytes;
  // Kept for the next state; a failure to keep it frees it.
  try {
    free_.push_back({address, bytes});
  } catch (...) {
    std::free(address);
  }
}

InflateState::InflateState(const ImageLayout& layout, InflatePool& pool)
    : pool_(pool), score_(layout) {
  stream_.zalloc = take_from_pool;
  stream_.zfree = give_to_pool;
  stream_.opaque = &pool_;
  if (inflateInit(&stream_) != Z_OK)
    out_of_memory();
  // Adler-32 is kept by feed itself, and only where it matters.
  (void)inflateValidate(&stream_, 0);
}

InflateState::~InflateState() {
  inflateEnd(&stream_);
}

void InflateState::out_of_memory() const {
  throw OutOfMemory(pool_.last_failed());
}

void InflateState::copy_from(const InflateState& other) {
  inflateEnd(&stream_);
  if (inflateCopy(&stream_, &other.stream_) != Z_OK) {
    // The stream is left without a state: give it a fresh one, so that it can be ended.
    stream_.zalloc = take_from_pool;
    stream_.zfree = give_to_pool;
    stream_.opaque = &pool_;
    const std::size_t failed = pool_.last_failed();
    (void)inflateInit(&stream_);
    throw OutOfMemory(failed);
  }
  score_.copy_from(other.score_);
  adler_ = other.adler_;
  adler_kept_ = other.adler_kept_;
  tail_ = other.tail_;
}

void InflateState::keep_tail(std::span<const std::uint8_t> data) noexcept {
  const std::size_t n = std::min(data.size(), tail_.size());
  std::copy(tail_.begin() + static_cast<std::ptrdiff_t>(n), tail_.end(), tail_.begin());
  std::ranges::copy(data.last(n), tail_.end() - static_cast<std::ptrdiff_t>(n));
}

std::uint32_t InflateState::stored_adler() const noexcept {
  // Most significant byte first (RFC 1950, section 2.1).
  return std::uint32_t{tail_[0]} << 24 | std::uint32_t{tail_[1]} << 16 |
         std::uint32_t{tail_[2]} << 8 | tail_[3];
}

void InflateState::window_bytes(std::vector<std::uint8_t>& into) const {
  // 32 KiB: the largest window of RFC 1950.
  constexpr std::size_t kLargestWindow = std::size_t{1} << 15;
  const std::size_t before = into.size();
  into.resize(before + kLargestWindow);
  uInt length = 0;
  (void)inflateGetDictionary(&stream_, into.data() + before, &length);
  into.resize(before + length);
}

JudgedScore::JudgedScore(ScanlineScore& score, std::uint64_t& distance_sum, std::uint64_t& scored,
                         const FeedLimits& limits, std::size_t window) noexcept
    : score_(score),
      distance_sum_(distance_sum),
      scored_(scored),
      limits_(limits),
      window_(window),
      step_(std::min(window, kFirstJudgement)),
      next_(step_),
      seam_left_(score.seam_weight() > 1 ? score.row_length() : 0) {}

bool JudgedScore::passes() {
  step_ = std::min(window_, 2 * step_);
  next_ += step_;
  // No limit on the mean is no product to form: the default's would wrap around.
  return scored_ < limits_.score_bytes &&
         (scored_ < limits_.judged_after || limits_.mean_over == FeedLimits{}.mean_over ||
          distance_sum_ * 256 <= limits_.mean_over * scored_);
}

Fed JudgedScore::take(std::span<const std::uint8_t> bytes) {
  for (std::size_t at = 0;;) {
    const auto piece = bytes.subspan(
        at, static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() - at, to_next())));
    const auto seam = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), seam_left_));
    if (seam != 0) {
      std::uint64_t seam_sum = 0, seam_scored = 0;
      if (!score_.consume(piece.first(seam), seam_sum, seam_scored))
        return Fed::Fails;
      distance_sum_ += seam_sum * score_.seam_weight();
      scored_ += seam_scored * score_.seam_weight();
      seam_left_ -= seam;
    }
    if (!score_.consume(piece.subspan(seam), distance_sum_, scored_))
      return Fed::Fails;
    through_ += piece.size();
    at += piece.size();
    if (at == bytes.size())
      return Fed::Continues;
    if (!passes())
      return Fed::Stopped;
  }
}

bool JudgedScore::stops_here() {
  return to_next() == 0 && !passes();
}

Fed InflateState::feed(std::span<const std::uint8_t> data, bool last,
                       std::span<std::uint8_t> window, const FeedLimits& limits,
                       std::vector<std::uint8_t>* record, std::size_t record_limit) {
  distance_sum_ = 0;
  scored_ = 0;
  inflated_ = 0;
  failed_checksum_ = false;
  // The data goes in by steps of kFirstInput bytes, then twice as many each time, and zlib may
  // fill the whole window at each step: so its fast loop, which needs room for a whole match in
  // the output, does most of the work, while a feed that stops early inflates little. What comes
  // out is scored up to each judgement point (kFirstJudgement bytes into the feed, then twice as
  // many more each time, up to the window's size), where the limits are judged, so that where a
  // feed stops does not depend on how zlib's calls fall. A chunk's data is under 2^31 bytes (PNG
  // standard, section 5.3), so each step fits a uInt.
  const bool look =
      limits.score_bytes != FeedLimits{}.score_bytes || limits.mean_over != FeedLimits{}.mean_over;
  if (look)
    adler_kept_ = false;
  JudgedScore judged(score_, distance_sum_, scored_, limits, window.size());
  std::span<const std::uint8_t> rest = data;
  std::size_t step = kFirstInput;
  stream_.avail_in = 0;
  for (;;) {
    if (stream_.avail_in == 0 && !rest.empty()) {
      const std::size_t take = std::min(step, rest.size());
      stream_.next_in = const_cast<Bytef*>(rest.data());
      stream_.avail_in = static_cast<uInt>(take);
      rest = rest.subspan(take);
      step = std::min<std::size_t>(2 * step, std::numeric_limits<uInt>::max() / 2);
    }
    // A look inflates little past its next judgement point, where it may stop; still with room
    // for zlib's fast loop.
    const auto room = static_cast<std::size_t>(
        look ? std::min<std::uint64_t>(std::max<std::uint64_t>(judged.to_next(), kLookRoom),
                                       window.size())
             : window.size());
    stream_.next_out = window.data();
    stream_.avail_out = static_cast<uInt>(room);
    const int status = inflate(&stream_, Z_NO_FLUSH);
    if (status == Z_MEM_ERROR)
      out_of_memory();
    // The output is scored: a judgement point inside it is judged now, one at its end after what
    // the call's status tells.
    const std::span<const std::uint8_t> produced = window.first(room - stream_.avail_out);
    if (record != nullptr && inflated_ < record_limit)
      record->insert(record->end(), produced.begin(),
                     produced.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(
                                            produced.size(), record_limit - inflated_)));
    inflated_ += produced.size();
    if (!look)
      adler_ = static_cast<std::uint32_t>(
          adler32(adler_, produced.data(), static_cast<uInt>(produced.size())));
    if (const Fed fed = judged.take(produced); fed != Fed::Continues)
      return fed;
    const bool all_in = stream_.avail_in == 0 && rest.empty();
    if (status == Z_STREAM_END) {
      if (!last || !all_in || !score_.at_end())
        return Fed::Fails;
      keep_tail(data);
      if (look)
        return Fed::Continues;
      failed_checksum_ = adler_kept_ && adler_ != stored_adler();
      return adler_kept_ && !failed_checksum_ ? Fed::Continues : Fed::Fails;
    }
    if (status != Z_OK && status != Z_BUF_ERROR)
      return Fed::Fails;
    if (all_in && stream_.avail_out != 0) {
      if (last)
        return Fed::Fails;
      keep_tail(data);
      return Fed::Continues;
    }
    if (produced.empty() && status == Z_BUF_ERROR && stream_.avail_in != 0)
      return Fed::Fails;
    if (judged.stops_here())
      return Fed::Stopped;
  }
}

}  // namespace chunkveil
