/*
 * Adds "/" only when file_name_start finds a file name at the end of `folder`.
 */
#include "tools/batch/folder_path.hpp"

#include "platform/path.hpp"

namespace chunkveil {

std::string path_in_folder(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (file_name_start(folder) != folder.size())
    path += '/';
  path += name;
  return path;
}

}  // namespace chunkveil
