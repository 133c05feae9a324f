// Paths as the platform separates them.
#pragma once

#include <cstddef>
#include <string_view>

namespace chunkveil {

// Where the file name starts in `path`: just after its last folder separator, or 0. Separators are
// '/' and, on Windows, also '\' and the ':' of a drive ("C:cat.png" has its name at 2).
// path.substr(0, file_name_start(path)) is the folder part, with its final separator.
[[nodiscard]] std::size_t file_name_start(std::string_view path) noexcept;

}  // namespace chunkveil
