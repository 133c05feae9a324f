#include <windows.h>

#include <optional>

#include "platform/long_path.hpp"
#include "platform/utf16.hpp"

namespace chunkveil {

std::expected<std::wstring, IoError> wide_path(const char* doing, const std::string& path) {
  std::optional<std::wstring> wide = utf8_to_utf16<wchar_t>(path);
  if (!wide || wide->find(L'\0') != std::wstring::npos) {
    return std::unexpected(IoError(
        ErrorKind::InvalidInput, std::string(doing) + " \"" + path + "\": Not a valid file name"));
  }
  // A path already in the extended form names exactly what it says.
  if (long_path_detail::starts_with_ascii(std::wstring_view(*wide), "\\\\?\\"))
    return std::move(*wide);
  // GetFullPathNameW returns the size it needs, terminator included, when the buffer is too
  // small, and the length written otherwise; the current folder may change in between.
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameW(wide->c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0)
      return std::move(*wide);
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);
  }
  return extended_length_path(std::wstring_view(full));
}

}  // namespace chunkveil
