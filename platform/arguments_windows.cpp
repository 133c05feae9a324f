/*
 * Leaves both the conversion and the check for unpaired surrogates to utf16_to_utf8.
 */
#include <cwchar>

#include "platform/arguments.hpp"
#include "platform/utf16.hpp"

namespace chunkveil {

std::optional<std::string> native_argument_text(const NativeArg arg) {
  return utf16_to_utf8(std::wstring_view(arg, std::wcslen(arg)));
}

}  // namespace chunkveil
