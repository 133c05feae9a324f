// The paths of the files written into the output folder.
#pragma once

#include <string>
#include <string_view>

namespace chunkveil {

// The file `name` inside the folder `folder` (not empty): `folder` and `name` joined by "/", or
// by nothing when `folder` already ends with a separator (or, on Windows, is a drive such as
// "C:"; see file_name_start). Windows takes "/" as a separator too.
[[nodiscard]] std::string path_in_folder(std::string_view folder, std::string_view name);

}  // namespace chunkveil
