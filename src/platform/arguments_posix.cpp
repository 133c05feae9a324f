/*
 * Hands out the argument vector one entry per call, checked to be UTF-8, with taken_ holding the
 * position between calls. Running out gives an empty optional, not an error.
 */
#include <cstring>

#include "src/platform/arguments.hpp"
#include "src/utf8.hpp"

namespace chunkveil {

std::expected<std::optional<std::string>, IoError> Arguments::next() {
  if (taken_ >= argc_ || argv_[taken_] == nullptr)
    return std::optional<std::string>{};
  // Advances before the check, so a refused argument is not offered again.
  const int index = taken_++;
  const char* arg = argv_[index];
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(arg),
                                            std::strlen(arg));
  if (!is_valid_utf8(bytes)) {
    return std::unexpected(IoError(ErrorKind::InvalidData,
                                   "Argument " + std::to_string(index) + " is not valid Unicode"));
  }
  return std::optional<std::string>(std::in_place, arg, bytes.size());
}

}  // namespace chunkveil
