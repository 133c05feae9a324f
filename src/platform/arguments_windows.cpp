/*
 * Converts the wide arguments to UTF-8, one per call, with taken_ as the position; the end of the
 * list is an empty optional, while text that cannot be converted is an error.
 */
#include <cwchar>

#include "src/platform/arguments.hpp"
#include "src/utf16.hpp"

namespace chunkveil {

std::expected<std::optional<std::string>, IoError> Arguments::next() {
  if (taken_ >= argc_ || argv_[taken_] == nullptr)
    return std::optional<std::string>{};
  const int index = taken_++;
  const wchar_t* arg = argv_[index];
  std::optional<std::string> text = utf16_to_utf8(std::wstring_view(arg, std::wcslen(arg)));
  if (!text) {
    return std::unexpected(IoError(ErrorKind::InvalidData,
                                   "Argument " + std::to_string(index) + " is not valid Unicode"));
  }
  return text;
}

}  // namespace chunkveil
