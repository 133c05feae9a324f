// A death-test matcher for the whole diagnostic of a fatal stop, the same on every platform.
// (GoogleTest matches EXPECT_EXIT patterns as POSIX extended regular expressions on Linux but
// with a small syntax of its own on Windows, without [0-9] or groups.)
//   EXPECT_EXIT(stmt, ::testing::ExitedWithCode(101),
//               chunkveil_testing::IsFatalStopAt("fatal_test.cpp", "Flag is required."));
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace chunkveil_testing {

class FatalStopMatcher : public ::testing::MatcherInterface<const std::string&> {
 public:
  FatalStopMatcher(std::string source_file, std::string message, std::optional<std::string> note)
      : source_file_(std::move(source_file)),
        message_(std::move(message)),
        note_(std::move(note)) {}

  // The text is exactly "chunkveil: thread 'main' stopped at <path>:<line>:<column>:\n<message>\n"
  // where <path> ends with the source file's name and line and column are decimal numbers,
  // followed by the line "note: <note>\n" when a note is given, by nothing when the note is
  // empty, and by at most one such line of any note when there is no note.
  bool MatchAndExplain(const std::string& text,
                       ::testing::MatchResultListener* /*listener*/) const override {
    constexpr std::string_view kHead = "chunkveil: thread 'main' stopped at ";
    if (!text.starts_with(kHead))
      return false;
    const std::size_t line_end = text.find('\n');
    if (line_end == std::string::npos)
      return false;
    const std::string_view rest = std::string_view(text).substr(line_end + 1);
    const std::string expected = message_ + "\n";
    if (!rest.starts_with(expected))
      return false;
    const std::string_view after = rest.substr(expected.size());
    if (note_ ? after != (note_->empty() ? std::string() : "note: " + *note_ + "\n")
              : !after.empty() && !(after.starts_with("note: ") && after.ends_with('\n') &&
                                    after.find('\n') == after.size() - 1))
      return false;
    std::string_view location(text.data() + kHead.size(), line_end - kHead.size());
    for (int number = 0; number < 2; ++number) {
      if (!location.ends_with(':'))
        return false;
      location.remove_suffix(1);
      const std::size_t digits = location.size() - location.find_last_not_of("0123456789") - 1;
      if (digits == 0 || digits == location.size())
        return false;
      location.remove_suffix(digits);
    }
    return location.ends_with(':') &&
           location.substr(0, location.size() - 1).ends_with(source_file_);
  }
  void DescribeTo(std::ostream* os) const override {
    *os << "is the fatal stop of thread 'main' at " << source_file_
        << ":<line>:<column>: with the message \"" << message_ << "\"";
    if (note_)
      *os << (note_->empty() ? " and no note" : " and the note \"" + *note_ + "\"");
  }
  void DescribeNegationTo(std::ostream* os) const override {
    *os << "is not ";
    DescribeTo(os);
  }

 private:
  std::string source_file_;
  std::string message_;
  std::optional<std::string> note_;
};

// `note`: the note the diagnostic ends with, "" for none; std::nullopt accepts any or none.
inline ::testing::Matcher<const std::string&> IsFatalStopAt(std::string source_file,
                                                            std::string message,
                                                            std::optional<std::string> note = "") {
  return ::testing::Matcher<const std::string&>(
      new FatalStopMatcher(std::move(source_file), std::move(message), std::move(note)));
}

}  // namespace chunkveil_testing
