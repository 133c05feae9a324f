// The shape of a PNG image's decoded image data, from its IHDR chunk: the scanlines of each pass
// (PNG standard, sections 7.2, 8.2 and 11.2.1); and, taken from its PLTE chunk, the grey levels
// that a palette image's indices stand for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "common/io_error.hpp"
#include "png/palette_levels.hpp"

namespace chunkveil {

// The scanlines that the decoded image data holds: for each pass (one pass, or the seven of
// Adam7), its rows, each one filter-type byte followed by the pass's row bytes. Passes without
// pixels hold no rows and are left out.
class ImageLayout {
 public:
  struct Pass {
    std::uint64_t row_length;  // the filter-type byte and the row's bytes
    std::uint64_t rows;
  };

  // The layout of the IHDR chunk's 13 data bytes. InvalidData errors:
  //   - another data length: "IHDR chunk holds <n> bytes, not 13";
  //   - values the PNG standard (section 11.2.1) does not allow (a width or height of 0 or over
  //     2^31 - 1, a bit depth that the colour type does not allow, a compression, filter or
  //     interlace method other than those defined):
  //     "IHDR chunk has impossible values: width <w>, height <h>, bit depth <d>, colour type
  //     <c>, compression <m>, filter <f>, interlace <i>".
  [[nodiscard]] static std::expected<ImageLayout, IoError> of_header(
      std::span<const std::uint8_t> ihdr_data);

  [[nodiscard]] const std::vector<Pass>& passes() const noexcept { return passes_; }

  // The distance in bytes between a byte and the one it is predicted from on its left: the bytes
  // of a complete pixel, at least 1 (PNG standard, section 9.2).
  [[nodiscard]] std::size_t filter_step() const noexcept { return filter_step_; }

  // Whether the samples are palette indices (colour type 3, PNG standard, section 11.2.1).
  [[nodiscard]] bool indexed() const noexcept { return indexed_; }

  // Where each sample is an 8-bit palette index, takes `levels` (palette_levels of the image's
  // PLTE chunk) as the grey level that each index stands for, and returns true; otherwise (no
  // palette, or indices of 1, 2 or 4 bits, several to a byte) changes nothing and returns false.
  bool take_index_levels(const PaletteLevels& levels);
  // The grey levels taken by take_index_levels; nullptr where none were.
  [[nodiscard]] const PaletteLevels* index_levels() const noexcept {
    return index_levels_ ? &*index_levels_ : nullptr;
  }

  // The number of bytes the image data inflates to; saturates at UINT64_MAX, a size that no
  // stream reaches.
  [[nodiscard]] std::uint64_t total_bytes() const noexcept;
  // Where the first scanline at or after byte `at` of the image data starts (its filter-type
  // byte); total_bytes() when none does.
  [[nodiscard]] std::uint64_t next_row_start(std::uint64_t at) const noexcept;

 private:
  std::vector<Pass> passes_;
  std::size_t filter_step_ = 1;
  bool indexed_ = false;
  std::uint8_t bit_depth_ = 0;
  std::optional<PaletteLevels> index_levels_;
};

}  // namespace chunkveil
