// Text from the command line or the FLAGS file, quoted in a message: a terminal must show it,
// never obey it.
#pragma once

#include <string>
#include <string_view>

namespace chunkveil {

// The valid UTF-8 `text` with its control characters escaped (terminal_text's rules).
[[nodiscard]] std::string shown_text(std::string_view text);

}  // namespace chunkveil
