#include "tools/reveal/terminal_text.hpp"

#include <cstdint>

namespace chunkveil {
namespace {

bool is_c0_or_delete(std::uint8_t byte) {
  return (byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F;
}

// U+0080 to U+009F are the two bytes C2 80 to C2 9F in UTF-8. In valid UTF-8 a C2 byte always
// leads its character, so the check needs no decoding.
bool is_c1_at(std::string_view text, std::size_t i) {
  return static_cast<std::uint8_t>(text[i]) == 0xC2 && text.size() - i > 1 &&
         static_cast<std::uint8_t>(text[i + 1]) >= 0x80 &&
         static_cast<std::uint8_t>(text[i + 1]) <= 0x9F;
}

void append_hex_byte(std::string& out, std::uint8_t value) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  out += kDigits[value >> 4];
  out += kDigits[value & 0xF];
}

}  // namespace

TerminalText terminal_text(std::string_view flag) {
  bool controls = false;
  for (std::size_t i = 0; i < flag.size() && !controls; ++i)
    controls = is_c0_or_delete(static_cast<std::uint8_t>(flag[i])) || is_c1_at(flag, i);
  if (!controls)
    return {std::string(flag), false};

  std::string out;
  out.reserve(flag.size() + flag.size() / 2);
  for (std::size_t i = 0; i < flag.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(flag[i]);
    if (is_c0_or_delete(byte)) {
      out += "\\x";
      append_hex_byte(out, byte);
    } else if (is_c1_at(flag, i)) {
      out += "\\u00";
      append_hex_byte(out, static_cast<std::uint8_t>(flag[++i]));
    } else if (byte == '\\') {
      out += "\\\\";
    } else {
      out += flag[i];
    }
  }
  return {std::move(out), true};
}

}  // namespace chunkveil
