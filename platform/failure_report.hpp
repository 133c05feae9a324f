// How chunkveil-reveal and chunkveil-batch tell a person that a run failed, and with which exit
// status. (chunkveil itself ends with the fatal stop of common/fatal.hpp instead.)
//
//   chunkveil-reveal: <message>                          exit status 1: the run failed
//   chunkveil-reveal: <problem>
//   Try 'chunkveil-reveal --help'.                       exit status 2: a misuse of the command
//   line
//
// Text from outside the program inside a message (a file name, an option) must be passed through
// shown(..., StandardStream::Error) or shown_naming (console.hpp) by the caller, which knows what
// is outside text.
#pragma once

#include <string_view>

#include "common/io_error.hpp"

namespace chunkveil {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

class FailureReport {
 public:
  // `program` is the name every message starts with ("chunkveil-reveal"); it must outlive this.
  explicit constexpr FailureReport(std::string_view program) noexcept : program_(program) {}

  // Writes "<program>: <message>" to standard error, with a line feed unless `message` ends with
  // one. A failure to write it is ignored (there is nowhere else to report it). Returns
  // kExitFailure.
  int fail(std::string_view message) const;
  // fail(describe(error)): "<program>: <kind name>: <error text>".
  int fail(const IoError& error) const;

  // Writes "<program>: <problem>" and "Try '<program> --help'." to standard error. Returns
  // kExitUsage.
  int misuse(std::string_view problem) const;

 private:
  std::string_view program_;
};

}  // namespace chunkveil
