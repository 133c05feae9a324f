/*
 * Each report is built as one string and written by a single write_standard call in
 * fail(std::string_view), which the other two methods use.
 */
#include "platform/failure_report.hpp"

#include <string>

#include "platform/console.hpp"

namespace chunkveil {

int FailureReport::fail(std::string_view message) const {
  std::string line(program_);
  line += ": ";
  line += message;
  if (!line.ends_with('\n'))
    line += '\n';
  (void)write_standard(StandardStream::Error, line);
  return kExitFailure;
}

int FailureReport::fail(const IoError& error) const {
  return fail(describe(error));
}

// The status from fail is dropped, so that a misuse ends with 2 instead of 1.
int FailureReport::misuse(std::string_view problem) const {
  (void)fail(std::string(problem) + "\nTry '" + std::string(program_) + " --help'.");
  return kExitUsage;
}

}  // namespace chunkveil
