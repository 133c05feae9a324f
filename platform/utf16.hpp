// Strict conversions between UTF-16, the text of Windows' wide command line and file names, and
// UTF-8 (Unicode standard, chapter 3.9). Either code unit type of two bytes works: char16_t, and
// wchar_t on Windows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/utf8.hpp"

namespace chunkveil {

// `text` as UTF-8; nothing when it holds an unpaired surrogate (a high surrogate not followed by
// a low one, or a low surrogate without a high one before it), which is no Unicode text.
template <typename CodeUnit>
[[nodiscard]] std::optional<std::string> utf16_to_utf8(std::basic_string_view<CodeUnit> text) {
  static_assert(sizeof(CodeUnit) == 2);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t code = static_cast<std::uint16_t>(text[i]);
    if (code >= 0xDC00 && code <= 0xDFFF)
      return std::nullopt;
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (i + 1 == text.size())
        return std::nullopt;
      const std::uint32_t low = static_cast<std::uint16_t>(text[i + 1]);
      if (low < 0xDC00 || low > 0xDFFF)
        return std::nullopt;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

// `text` as UTF-16; nothing when it is not valid UTF-8 (see is_valid_utf8).
template <typename CodeUnit>
[[nodiscard]] std::optional<std::basic_string<CodeUnit>> utf8_to_utf16(std::string_view text) {
  static_assert(sizeof(CodeUnit) == 2);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size());
  if (!is_valid_utf8(bytes))
    return std::nullopt;
  std::basic_string<CodeUnit> out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::uint8_t lead = bytes[i];
    const std::size_t extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    std::uint32_t code = extra == 0 ? lead : lead & (0x3Fu >> extra);
    for (std::size_t k = 1; k <= extra; ++k)
      code = (code << 6) | (bytes[i + k] & 0x3Fu);
    i += extra + 1;
    if (code < 0x10000) {
      out += static_cast<CodeUnit>(code);
    } else {
      out += static_cast<CodeUnit>(0xD800 + ((code - 0x10000) >> 10));
      out += static_cast<CodeUnit>(0xDC00 + ((code - 0x10000) & 0x3FF));
    }
  }
  return out;
}

}  // namespace chunkveil
