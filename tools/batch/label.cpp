/*
 * Tests a label against one rule after another and returns the first problem as text. The order
 * matters: once the character test has passed, the label is plain ASCII, so its size in bytes is
 * its count of characters. folded_label serves the device test here and also gives the key for
 * finding duplicates.
 */
#include "tools/batch/label.hpp"

#include <array>

#include "common/terminal_text.hpp"

namespace chunkveil {
namespace {

bool is_name_character(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// Expects lower case; the caller folds first.
bool is_device_name(std::string_view lower) noexcept {
  constexpr std::array<std::string_view, 4> kDevices = {"con", "prn", "aux", "nul"};
  for (const std::string_view device : kDevices) {
    if (lower == device)
      return true;
  }
  // The exact size lets "coma" and "com10" through while "com0" is caught.
  return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) &&
         lower[3] >= '0' && lower[3] <= '9';
}

}  // namespace

std::string folded_label(std::string_view label) {
  std::string lower(label);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::optional<std::string> label_problem(std::string_view label) {
  if (label.empty())
    return "the label before the TAB is empty";
  const std::string quoted = "label \"" + terminal_text(label).text + "\"";
  for (const char c : label) {
    if (!is_name_character(c))
      return quoted + " holds a character other than letters, digits, '.', '_' and '-'";
  }
  if (label.size() > kMaxLabelLength)
    return quoted + " is longer than " + std::to_string(kMaxLabelLength) + " characters";
  if (label.starts_with('.'))
    return quoted + " starts with a dot";
  // "Aux.tar" is cut to "Aux" and folded to "aux"; without a dot, find gives npos and the whole
  // label is tested.
  if (is_device_name(folded_label(label.substr(0, label.find('.')))))
    return quoted +
           " is a device name on Windows (CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9, also "
           "before a dot)";
  return std::nullopt;
}

}  // namespace chunkveil
