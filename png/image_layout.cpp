#include "png/image_layout.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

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
  // The 0 for undefined types does not reach the pixel size: of_header refuses them through
  // depth_allowed first.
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
  layout.indexed_ = colour == 3;
  layout.bit_depth_ = depth;
  if (interlace == 0) {
    add_pass(layout, width, height);
  } else {
    for (const Adam7Pass& pass : kAdam7)
      add_pass(layout, width > pass.x0 ? (width - pass.x0 + pass.dx - 1) / pass.dx : 0,
               height > pass.y0 ? (height - pass.y0 + pass.dy - 1) / pass.dy : 0);
  }
  return layout;
}

bool ImageLayout::take_index_levels(const PaletteLevels& levels) {
  if (!indexed_ || bit_depth_ != 8)
    return false;
  index_levels_ = levels;
  return true;
}

std::uint64_t ImageLayout::total_bytes() const noexcept {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t total = 0;
  for (const Pass& pass : passes_) {
    // Checked by division before multiplying, because the product of one pass can already exceed
    // 64 bits.
    if (pass.row_length > kMax / pass.rows)
      return kMax;
    const std::uint64_t bytes = pass.row_length * pass.rows;
    if (bytes > kMax - total)
      return kMax;
    total += bytes;
  }
  return total;
}

std::uint64_t ImageLayout::next_row_start(std::uint64_t at) const noexcept {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t start = 0;  // of the pass
  for (const Pass& pass : passes_) {
    if (at <= start)
      return start;
    const std::uint64_t offset = at - start;
    // Rounds up to a row number: offset 14 in rows of 13 bytes gives row 2. Adding row_length - 1
    // before dividing could wrap for offsets near UINT64_MAX.
    const std::uint64_t row = offset / pass.row_length + (offset % pass.row_length != 0 ? 1 : 0);
    // Past the rows that fit below UINT64_MAX, only the saturated total is left.
    if (row > (kMax - start) / pass.row_length)
      return total_bytes();
    if (row < pass.rows)
      return start + row * pass.row_length;
    start += pass.row_length * pass.rows;  // no overflow: row_length * row fits, row >= rows
  }
  return total_bytes();
}

}  // namespace chunkveil
