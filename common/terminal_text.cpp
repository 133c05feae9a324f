#include "common/terminal_text.hpp"

#include <cstdint>
#include <span>

#include "common/utf8.hpp"

namespace chunkveil {
namespace {

constexpr std::string_view kDigits = "0123456789abcdef";

// The characters that are shown as \u{...}: the C1 controls and the format characters listed in
// terminal_text.hpp (Unicode general category Cc and the Cf characters that reorder, hide or
// break text).
bool is_escaped_character(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x061C || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || c == 0x2060 || (c >= 0x2066 && c <= 0x2069) ||
         c == 0xFEFF || (c >= 0xE0000 && c <= 0xE007F);
}

bool is_escaped_byte(std::uint8_t byte) {
  return (byte < 0x20 && byte != '\t') || byte == 0x7F;
}

// The code point of the valid UTF-8 sequence of `length` bytes at the start of `bytes`.
char32_t decode(std::span<const std::uint8_t> bytes, std::size_t length) {
  constexpr std::uint8_t kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t c = bytes[0] & kLeadBits[length];
  for (std::size_t k = 1; k < length; ++k)
    c = (c << 6) | (bytes[k] & 0x3Fu);
  return c;
}

// One step of the walk over a text: the sequence at its front and how it is shown.
struct Piece {
  std::size_t length;  // bytes of the text it covers
  bool escaped;        // whether it is shown as an escape
  char32_t value;      // the byte (\x) or the code point (\u{}) shown when escaped
  bool is_byte;
};

Piece piece_at(std::span<const std::uint8_t> bytes) {
  const std::size_t length = utf8_sequence_length(bytes);
  if (length == 0)
    return {1, true, bytes[0], true};
  if (length == 1)
    return {1, is_escaped_byte(bytes[0]), bytes[0], true};
  const char32_t c = decode(bytes, length);
  return {length, is_escaped_character(c), c, false};
}

void append_escape(std::string& out, const Piece& piece) {
  if (piece.is_byte) {
    out += "\\x";
    out += kDigits[(piece.value >> 4) & 0xF];
    out += kDigits[piece.value & 0xF];
    return;
  }
  std::string digits;
  for (char32_t v = piece.value; v != 0 || digits.size() < 4; v >>= 4)
    digits.insert(digits.begin(), kDigits[v & 0xF]);
  out += "\\u{" + digits + "}";
}

}  // namespace

TerminalText terminal_text(std::string_view text) {
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  bool any = false;
  for (std::size_t i = 0; i < bytes.size() && !any;) {
    const Piece piece = piece_at(bytes.subspan(i));
    any = piece.escaped;
    i += piece.length;
  }
  if (!any)
    return {std::string(text), false};

  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (std::size_t i = 0; i < bytes.size();) {
    const Piece piece = piece_at(bytes.subspan(i));
    if (piece.escaped)
      append_escape(out, piece);
    else if (text[i] == '\\')
      out += "\\\\";
    else
      out.append(text.substr(i, piece.length));
    i += piece.length;
  }
  return {std::move(out), true};
}

}  // namespace chunkveil
