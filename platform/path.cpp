/*
 * Finds the last separator in the text alone, without asking the file system.
 */
#include "platform/path.hpp"

namespace chunkveil {

std::size_t file_name_start(std::string_view path) noexcept {
#ifdef _WIN32
  constexpr std::string_view kSeparators = "/\\:";
#else
  constexpr std::string_view kSeparators = "/";
#endif
  const std::size_t last = path.find_last_of(kSeparators);
  // A path that ends in a separator gives its size: an empty name.
  return last == std::string_view::npos ? 0 : last + 1;
}

}  // namespace chunkveil
