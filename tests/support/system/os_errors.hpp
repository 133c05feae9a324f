// The texts of file errors as this platform reports them, for exact expectations on POSIX and
// Windows alike: the same failure has its own error code and system text on each.
#pragma once

#include <string>

namespace chunkveil_testing {

enum class FileFailure {
  FileNotFound,      // POSIX ENOENT; Windows ERROR_FILE_NOT_FOUND
  FolderNotFound,    // a folder on the path is missing: POSIX ENOENT; Windows ERROR_PATH_NOT_FOUND
  IsADirectory,      // POSIX EISDIR; Windows ERROR_ACCESS_DENIED (a folder opened as a file)
  PermissionDenied,  // POSIX EACCES; Windows ERROR_ACCESS_DENIED
  FileExists,        // POSIX EEXIST; Windows ERROR_FILE_EXISTS
};

// The end of a file error's text for `failure`: "<system text> (os error <code>)".
std::string os_error_text(FileFailure failure);

}  // namespace chunkveil_testing
