// Number formatting for the system's messages (g++ 12 has no <format>).
#pragma once

#include <charconv>
#include <cstdint>
#include <string>

namespace chunkveil {

// `value` in upper-case hexadecimal without prefix, zero-filled to at least `min_digits` digits.
// to_hex(0) is "0"; to_hex(0x80000000, 8) is "80000000"; to_hex(0x100000000, 8) is "100000000".
inline std::string to_hex(std::uint64_t value, std::size_t min_digits = 1) {
  char digits[16];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, 16);
  std::string text;
  const auto count = static_cast<std::size_t>(end - digits);
  if (count < min_digits)
    text.append(min_digits - count, '0');
  for (const char* p = digits; p != end; ++p) {
    text += (*p >= 'a' && *p <= 'f') ? static_cast<char>(*p - 'a' + 'A') : *p;
  }
  return text;
}

}  // namespace chunkveil
