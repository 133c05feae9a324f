// The FLAGS file: one flag per line, each with the label that names its output file.
//
//   # comment                  a line starting with '#' is skipped
//   team-red<TAB>flag{...}     LABEL, one TAB, FLAG: the flag is everything after the first TAB
//   flag{...}                  a line without a TAB: the flag, labelled by its line number
//                              (counted from 1 over every line of the file)
//
// Lines end with LF; a CR just before an LF (or at the end of the last line) is dropped, so a file
// saved with CR LF line ends reads the same. A UTF-8 byte order mark at the very start is dropped.
// A line that is empty or holds only spaces and TABs is skipped. Every other line must be valid
// UTF-8 and give a flag of at least 7 bytes and a label that label_problem accepts, unused by any
// line before it (letter case ignored).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/io_error.hpp"

namespace chunkveil {

// The fewest bytes a flag can have: it is cut into 7 pieces of at least one byte.
inline constexpr std::size_t kMinFlagLength = 7;

struct FlagLine {
  // The line's number in the file, from 1.
  std::size_t line = 0;
  std::string label;
  // The flag's bytes, a view into the file's text.
  std::string_view flag;

  friend bool operator==(const FlagLine&, const FlagLine&) = default;
};

// The flags of the FLAGS file `text`, in file order; the views point into `text`, which must
// outlive them. The first line that breaks a rule is refused with an InvalidData error naming it:
//   "FLAGS line 4: label "team 1" holds a character other than letters, digits, '.', '_' and '-'"
//   "FLAGS line 4: not valid UTF-8"
//   "FLAGS line 4: the flag is 5 bytes long; a flag needs at least 7"
//   "FLAGS line 4: label "red" is already used on line 2"
//   "FLAGS line 4: label "Red" is already used on line 2 as "red" (letter case does not tell
//    files apart on Windows and macOS)"
// and the label rules of label_problem. A file without any flag line is refused with
// "FLAGS holds no flag".
[[nodiscard]] std::expected<std::vector<FlagLine>, IoError> read_flags(
    std::span<const std::uint8_t> text);

}  // namespace chunkveil
