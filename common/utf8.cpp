/*
 * Decides UTF-8 validity one sequence at a time: is_valid_utf8 steps over the length that
 * utf8_sequence_length reports until the span is empty or a 0 marks a bad sequence, so an empty
 * span is valid.
 */
#include "common/utf8.hpp"

namespace chunkveil {

std::size_t utf8_sequence_length(std::span<const std::uint8_t> bytes) noexcept {
  if (bytes.empty())
    return 0;
  const std::uint8_t lead = bytes[0];
  if (lead < 0x80)
    return 1;
  std::size_t extra = 0;
  std::uint8_t low = 0x80;  // Bounds of the second byte (Table 3-7 of the Unicode standard).
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    // E0 9F BF would encode U+07FF, which fits in two bytes, so after E0 the second byte starts at
    // A0.
    if (lead == 0xE0)
      low = 0xA0;
    if (lead == 0xED)
      high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    if (lead == 0xF0)
      low = 0x90;
    if (lead == 0xF4)
      high = 0x8F;
  } else {
    return 0;
  }
  // Tested before any later byte is read; the subtraction cannot wrap because the span is not
  // empty here.
  if (extra > bytes.size() - 1)
    return 0;
  if (bytes[1] < low || bytes[1] > high)
    return 0;
  for (std::size_t k = 2; k <= extra; ++k) {
    if (bytes[k] < 0x80 || bytes[k] > 0xBF)
      return 0;
  }
  return extra + 1;
}

bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept {
  while (!bytes.empty()) {
    const std::size_t length = utf8_sequence_length(bytes);
    if (length == 0)
      return false;
    bytes = bytes.subspan(length);
  }
  return true;
}

}  // namespace chunkveil
