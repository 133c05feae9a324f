// How well inflated image data continues the picture: where its bytes stand among the image's
// scanlines, the rows they reconstruct (the filters undone, PNG standard, section 9), and how far
// each reconstructed byte lies from what its neighbours and the two rows above predict.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "png/image_layout.hpp"

namespace chunkveil {

// Rows longer than this are not reconstructed, and their bytes not scored: the rows kept would
// cost more memory than the image data is worth to the search.
inline constexpr std::uint64_t kMaxScoredRow = std::uint64_t{1} << 20;

// How many times the bytes of a scanline's length after a place count in the score of what is
// placed there (see seam_weight), in an image of palette indices. Measured on the real images
// (docs/real-images.md): 4, 8 and 16 restore the same five palette logos and figures in chunks of
// 256 B that 1 does not; 16 loses one that 4 and 8 keep, and 8 is slower than 4. With the indices
// scored by their grey levels, 4 still restores the most (1 three fewer, 2 and 8 one fewer).
inline constexpr std::uint64_t kIndexedSeamWeight = 4;

// The position of inflated bytes among a layout's scanlines and, as far as needed to judge how
// well new bytes continue the image, the two rows above and the current row, reconstructed. Where
// the layout holds the grey levels of its palette indices (ImageLayout::index_levels), the
// distances are those of the levels the reconstructed indices stand for: an index tells nothing
// of its colour, and a smooth or anti-aliased stretch of colours is a jumble of indices.
class ScanlineScore {
 public:
  // `layout` (and its index levels) must outlive the score.
  explicit ScanlineScore(const ImageLayout& layout);

  // Becomes a copy of `other`, which must be a score of the same layout.
  void copy_from(const ScanlineScore& other);

  // Moves over `bytes`; false when a scanline starts with a byte over 4 (no filter type of the
  // PNG standard, section 9.2) or the bytes run past the last scanline. Adds to `distance_sum`
  // how far each reconstructed byte lies from what its neighbours predict (the median edge
  // predictor of LOCO-I; from a pass's third row on, where the column runs smoothly, the median of
  // the byte on the left, the byte above and the line through the two bytes above), and counts the
  // bytes scored in `scored`.
  bool consume(std::span<const std::uint8_t> bytes, std::uint64_t& distance_sum,
               std::uint64_t& scored);

  // The bytes of the rows it keeps.
  [[nodiscard]] std::size_t footprint() const noexcept { return rows_.size() + levels_.size(); }

  // The bytes of the current pass's scanlines (0 where rows are not reconstructed, or past the
  // last pass).
  [[nodiscard]] std::uint64_t row_length() const noexcept {
    return stride_ != 0 && pass_ < passes_->size() ? (*passes_)[pass_].row_length : 0;
  }
  // How many times the distances of the first row_length() bytes after a place, and those bytes,
  // count in the score of what is placed there: kIndexedSeamWeight in an image of palette
  // indices, 1 otherwise. Inside a chunk of indices, which stand for colours in no order, how
  // smooth its bytes are says little about its place, and a chunk of a plain area outscores the
  // right one; the bytes that join it to the row placed above tell more.
  [[nodiscard]] std::uint64_t seam_weight() const noexcept { return seam_weight_; }
  // Whether every scanline of every pass is complete.
  [[nodiscard]] bool at_end() const noexcept { return pass_ == passes_->size(); }

 private:
  // Where row `index` (0 to 3) starts in rows_, and its grey levels in levels_: after step_ zeros.
  [[nodiscard]] std::size_t row_at(int index) const noexcept {
    return static_cast<std::size_t>(index) * stride_ + step_;
  }
  std::uint8_t* row(int index);
  // The grey levels of row(index)'s indices (with index levels only).
  std::uint8_t* level_row(int index);
  // The row that stands above row `index` (1 to 3, which take turns).
  static int above_of(int index) noexcept { return index == 1 ? 3 : index - 1; }
  void reconstruct(std::span<const std::uint8_t> bytes, std::uint64_t& distance_sum);
  // Adds the distances of the levels of the current row's indices x .. x + n - 1, reconstructed
  // just now.
  void score_levels(std::size_t x, std::size_t n, std::uint64_t& distance_sum);

  const std::vector<ImageLayout::Pass>* passes_;
  std::size_t step_;
  std::uint64_t seam_weight_;
  std::vector<std::uint8_t> rows_;
  std::size_t stride_ = 0;  // 0: rows too long to reconstruct
  int current_ = 1;
  std::size_t pass_ = 0;
  std::uint64_t row_ = 0;
  std::uint64_t offset_ = 0;
  std::uint8_t filter_ = 0;
  const PaletteLevels* index_levels_;  // nullptr: the bytes themselves are scored
  std::vector<std::uint8_t> levels_;   // rows as rows_, of the levels of its indices
};

}  // namespace chunkveil
