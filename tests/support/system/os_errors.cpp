/*
 * Picks the error code this platform gives for a kind of file failure and has
 * chunkveil::os_error_text turn it into text, so a test names the failure and not the number.
 */
#include "tests/support/system/os_errors.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

#include "platform/file.hpp"

namespace chunkveil_testing {

using namespace chunkveil;

std::string os_error_text(FileFailure failure) {
#ifdef _WIN32
  constexpr int kFileNotFound = ERROR_FILE_NOT_FOUND;
  constexpr int kFolderNotFound = ERROR_PATH_NOT_FOUND;
  constexpr int kIsADirectory = ERROR_ACCESS_DENIED;
  constexpr int kPermissionDenied = ERROR_ACCESS_DENIED;
  constexpr int kFileExists = ERROR_FILE_EXISTS;
#else
  constexpr int kFileNotFound = ENOENT;
  constexpr int kFolderNotFound = ENOENT;
  constexpr int kIsADirectory = EISDIR;
  constexpr int kPermissionDenied = EACCES;
  constexpr int kFileExists = EEXIST;
#endif
  switch (failure) {
    case FileFailure::FileNotFound:
      // The qualifier is needed: inside this namespace the plain name finds the overload taking
      // FileFailure, which hides the other one.
      return chunkveil::os_error_text(kFileNotFound);
    case FileFailure::FolderNotFound:
      return chunkveil::os_error_text(kFolderNotFound);
    case FileFailure::IsADirectory:
      return chunkveil::os_error_text(kIsADirectory);
    case FileFailure::PermissionDenied:
      return chunkveil::os_error_text(kPermissionDenied);
    case FileFailure::FileExists:
      return chunkveil::os_error_text(kFileExists);
  }
  // Reached only by a value outside the enumerators; the text is then empty.
  return {};
}

}  // namespace chunkveil_testing
