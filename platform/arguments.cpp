/*
 * Steps an index through the borrowed list and leaves the conversion to the platform's
 * native_argument_text, whose empty result becomes an error carrying the argument's position.
 */
#include "platform/arguments.hpp"

namespace chunkveil {

std::expected<std::optional<std::string>, IoError> Arguments::next() {
  if (taken_ >= argc_ || argv_[taken_] == nullptr)
    return std::optional<std::string>{};
  // Advanced before the conversion, so a call after an error goes on to the following argument.
  const int index = taken_++;
  std::optional<std::string> text = native_argument_text(argv_[index]);
  if (!text) {
    return std::unexpected(IoError(ErrorKind::InvalidData,
                                   "Argument " + std::to_string(index) + " is not valid Unicode"));
  }
  return text;
}

}  // namespace chunkveil
