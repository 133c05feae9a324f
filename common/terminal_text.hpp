// Text that comes from outside the programs (a revealed flag, a file name, an argument, a chunk
// type) may hold characters that a terminal obeys or hides instead of showing: ESC starts the
// sequences that move the cursor, recolour, retitle or query a terminal; a carriage return or a
// line feed lets a text overwrite a line or print a line that looks like the program's own;
// bidirectional overrides, zero-width and tag characters make a text read differently from the
// bytes it holds. terminal_text is the one function that shows such text on a terminal; into a
// file or a pipe the programs write the exact bytes instead.
#pragma once

#include <string>
#include <string_view>

namespace chunkveil {

// The warning chunkveil-reveal writes to standard error after a flag shown escaped.
inline constexpr std::string_view kEscapedFlagWarning =
    "chunkveil-reveal: the flag holds characters a terminal would obey or hide, shown escaped: "
    "control characters (line feed included) and bytes that are not UTF-8 as \\xNN, Unicode "
    "controls, bidirectional, zero-width, tag and line separator characters as \\u{NNNN}, a "
    "backslash as \\\\; pipe or redirect the output for its exact bytes\n";

struct TerminalText {
  std::string text;
  // Whether `text` is the escaped form (and a backslash in it stands doubled).
  bool escaped = false;
};

// `text` as a terminal may show it. A text without a character listed below comes back
// unchanged, backslashes included. Otherwise, in lower-case hexadecimal:
//   - every byte of U+0000 to U+001F except tab (so also line feed and carriage return), U+007F,
//     and every byte that does not belong to a valid UTF-8 sequence, as "\x1b";
//   - the C1 controls U+0080 to U+009F, the bidirectional marks, embeddings, overrides and
//     isolates (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), the zero-width
//     characters (U+200B to U+200D, U+2060, U+FEFF), the line and paragraph separators (U+2028,
//     U+2029) and the tag characters (U+E0000 to U+E007F), as "\u{202e}" (at least four digits);
//   - a backslash as "\\", so that an escape never reads like the text's own characters.
// Tab and every other character are copied unchanged. The result is always valid UTF-8.
[[nodiscard]] TerminalText terminal_text(std::string_view text);

}  // namespace chunkveil
