// Paths longer than MAX_PATH (260 characters) on Windows.
//
// Win32 file calls refuse a path of more than MAX_PATH characters unless it is in the
// extended-length form ("\\?\C:\...", "\\?\UNC\server\share\...": Windows API documentation,
// "Maximum Path Length Limitation"), which is passed to the file system as it is: not made
// absolute, "." and ".." not resolved, "/" not a separator. Every file operation of the programs
// therefore takes its path made absolute by GetFullPathNameW and then put into that form, which
// works on every Windows version whatever the system's LongPathsEnabled setting. The programs'
// manifest declares longPathAware as well, so that on systems where long paths are enabled any
// other path the process hands to the system is not cut at MAX_PATH either.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <expected>

#include "common/io_error.hpp"
#endif

namespace chunkveil {

namespace long_path_detail {

template <typename CodeUnit>
bool starts_with_ascii(std::basic_string_view<CodeUnit> text, std::string_view ascii) {
  if (text.size() < ascii.size())
    return false;
  for (std::size_t i = 0; i < ascii.size(); ++i) {
    if (text[i] != static_cast<CodeUnit>(ascii[i]))
      return false;
  }
  return true;
}

template <typename CodeUnit>
void append_ascii(std::basic_string<CodeUnit>& text, std::string_view ascii) {
  for (const char c : ascii)
    text += static_cast<CodeUnit>(c);
}

}  // namespace long_path_detail

// `full_path`, an absolute path as GetFullPathNameW gives it, in the extended-length form:
//   C:\pics\cat.png              ->  \\?\C:\pics\cat.png
//   \\server\share\cat.png       ->  \\?\UNC\server\share\cat.png
// "/" counts as "\" and repeated separators as one; "." parts are dropped and ".." parts drop
// the part before them (never the drive or the share), as the extended form will not. A final
// separator stays. Returned unchanged: a path already in the extended form ("\\?\") and a
// device path ("\\.\"); with "/" made "\" only: a path that is not absolute ("cat.png",
// "\pics", "C:cat.png") and a UNC path without a share, which the extended form cannot express.
template <typename CodeUnit>
[[nodiscard]] std::basic_string<CodeUnit> extended_length_path(
    std::basic_string_view<CodeUnit> full_path) {
  using long_path_detail::append_ascii;
  using long_path_detail::starts_with_ascii;
  using String = std::basic_string<CodeUnit>;
  using View = std::basic_string_view<CodeUnit>;
  constexpr auto kSeparator = static_cast<CodeUnit>('\\');

  if (starts_with_ascii(full_path, "\\\\?\\"))
    return String(full_path);
  String path(full_path);
  for (CodeUnit& unit : path) {
    if (unit == static_cast<CodeUnit>('/'))
      unit = kSeparator;
  }
  const View view(path);
  if (starts_with_ascii(view, "\\\\.\\") || starts_with_ascii(view, "\\\\?\\"))
    return path;

  String out;
  View rest;
  const auto letter = [](CodeUnit unit) {
    return (unit >= static_cast<CodeUnit>('A') && unit <= static_cast<CodeUnit>('Z')) ||
           (unit >= static_cast<CodeUnit>('a') && unit <= static_cast<CodeUnit>('z'));
  };
  if (view.size() >= 3 && letter(view[0]) && view[1] == static_cast<CodeUnit>(':') &&
      view[2] == kSeparator) {
    append_ascii(out, "\\\\?\\");
    out += view.substr(0, 3);
    rest = view.substr(3);
  } else if (starts_with_ascii(view, "\\\\")) {
    // \\server\share\rest
    const std::size_t server_end = view.find(kSeparator, 2);
    if (server_end == View::npos || server_end == 2)
      return path;
    std::size_t share_end = view.find(kSeparator, server_end + 1);
    if (share_end == View::npos)
      share_end = view.size();
    if (share_end == server_end + 1)
      return path;
    append_ascii(out, "\\\\?\\UNC\\");
    out += view.substr(2, share_end - 2);
    out += kSeparator;
    rest = view.substr(std::min(share_end + 1, view.size()));
  } else {
    return path;
  }

  std::vector<View> parts;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find(kSeparator), rest.size());
    const View part = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (part.empty() || (part.size() == 1 && part[0] == static_cast<CodeUnit>('.')))
      continue;
    if (part.size() == 2 && part[0] == static_cast<CodeUnit>('.') &&
        part[1] == static_cast<CodeUnit>('.')) {
      if (!parts.empty())
        parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0)
      out += kSeparator;
    out += parts[i];
  }
  if (!parts.empty() && view.back() == kSeparator)
    out += kSeparator;
  return out;
}

#ifdef _WIN32
// The UTF-8 `path` as the wide path every file operation takes: made absolute against the current
// folder by GetFullPathNameW, then extended_length_path; a path already in the extended form
// as it is. When GetFullPathNameW refuses the path,
// the path as it is, so that the file operation reports the system's own error for it. An
// InvalidInput error `<doing> "<path>": Not a valid file name` when `path` is not UTF-8 or holds
// a NUL character.
[[nodiscard]] std::expected<std::wstring, IoError> wide_path(const char* doing,
                                                             const std::string& path);
#endif

}  // namespace chunkveil
