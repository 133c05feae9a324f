// A revealed flag comes from a file someone else made; on a terminal its control characters
// (ESC starts the sequences that move the cursor, recolour, retitle or query a terminal) must be
// shown, never obeyed.
#pragma once

#include <string>
#include <string_view>

namespace chunkveil {

// The warning chunkveil-reveal writes to standard error after a flag shown escaped.
inline constexpr std::string_view kEscapedFlagWarning =
    "chunkveil-reveal: the flag holds control characters, shown as \\xNN (U+0000 to U+001F, "
    "U+007F) and \\uNNNN (U+0080 to U+009F), with a backslash shown as \\\\; pipe or redirect "
    "the output for its exact bytes\n";

struct TerminalText {
  std::string text;
  // Whether `text` is the escaped form (and a backslash in it stands doubled).
  bool escaped = false;
};

// The valid UTF-8 `flag` as a terminal may show it. A flag without control characters comes back
// unchanged, backslashes included. Otherwise every control character is escaped in lower-case
// hexadecimal: U+0000 to U+001F except line feed and tab, and U+007F, as "\x1b"; U+0080 to U+009F
// as "\u0085"; and a backslash becomes "\\", so that an escape never reads like a flag's own text.
// Line feed and tab stay as they are; every other character is copied unchanged.
[[nodiscard]] TerminalText terminal_text(std::string_view flag);

}  // namespace chunkveil
