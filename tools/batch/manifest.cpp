/*
 * Builds each manifest line field by field; only the flag goes through the escaper, so the label
 * and file name must already be free of TABs and line ends.
 */
#include "tools/batch/manifest.hpp"

namespace chunkveil {

std::string manifest_escaped(std::string_view flag) {
  std::string text;
  // A lower bound: every escaped byte takes one more, and the string then grows.
  text.reserve(flag.size());
  for (const char c : flag) {
    switch (c) {
      case '\\':
        text += "\\\\";
        break;
      case '\t':
        text += "\\t";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\r':
        text += "\\r";
        break;
      default:
        text += c;
    }
  }
  return text;
}

std::string manifest_line(std::string_view label, std::string_view file, const Sha256Digest& digest,
                          std::string_view flag) {
  std::string line(label);
  line += '\t';
  line += file;
  line += '\t';
  line += lower_hex(digest);
  line += '\t';
  line += manifest_escaped(flag);
  line += '\n';
  return line;
}

}  // namespace chunkveil
