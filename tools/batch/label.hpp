// A variant's label: the name of its output file, "<label>.png", in the output folder. Labels are
// held to what every system takes as a plain file name, so that the same FLAGS file works on
// Linux, macOS and Windows.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace chunkveil {

// The longest label, in bytes: "<label>.png" stays far inside every file system's name limit
// (255 bytes on ext4, 255 UTF-16 units on NTFS).
inline constexpr std::size_t kMaxLabelLength = 64;

// Why `label` cannot name an output file, as the end of a sentence ("label "x" ..."), tested in
// this order; nothing when it can:
//   - empty: "the label before the TAB is empty";
//   - a byte other than ASCII letters, digits, '.', '_' and '-': "label "team 1" holds a
//     character other than letters, digits, '.', '_' and '-'" (the label as terminal_text
//     escapes it);
//   - longer than kMaxLabelLength bytes: "label "..." is longer than 64 characters";
//   - a leading dot, which hides a file on POSIX systems: "label ".x" starts with a dot";
//   - a name that Windows keeps for a device, whatever the letter case and whatever follows a dot
//     (CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9; Windows documentation, "Naming Files,
//     Paths, and Namespaces"): "label "con.x" is a device name on Windows (CON, PRN, AUX, NUL,
//     COM0 to COM9, LPT0 to LPT9, also before a dot)".
[[nodiscard]] std::optional<std::string> label_problem(std::string_view label);

// `label` in lower case (ASCII letters only): two labels that differ only in letter case name one
// file on Windows and macOS, so they count as the same label.
[[nodiscard]] std::string folded_label(std::string_view label);

}  // namespace chunkveil
