/*
 * Keeps only the text member of what terminal_text returns.
 */
#include "tools/batch/shown_text.hpp"

#include "common/terminal_text.hpp"

namespace chunkveil {

std::string shown_text(std::string_view text) {
  return terminal_text(text).text;
}

}  // namespace chunkveil
