// A death-test matcher with one regular-expression syntax on every platform. GoogleTest matches
// EXPECT_EXIT and EXPECT_DEATH patterns as POSIX extended expressions on Linux but with a small
// syntax of its own on Windows (no [0-9], no groups); this matcher uses std::regex (ECMAScript)
// on both:
//   EXPECT_EXIT(stmt, testing::ExitedWithCode(101), ContainsStdRegex("\nFlag is required\\.\n$"));
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>

namespace chunkveil::testing {

class StdRegexMatcher : public ::testing::MatcherInterface<const std::string&> {
 public:
  explicit StdRegexMatcher(std::string pattern)
      : pattern_(std::move(pattern)), regex_(pattern_, std::regex::ECMAScript) {}
  bool MatchAndExplain(const std::string& text,
                       ::testing::MatchResultListener* /*listener*/) const override {
    return std::regex_search(text, regex_);
  }
  void DescribeTo(std::ostream* os) const override {
    *os << "contains regular expression (ECMAScript) \"" << pattern_ << "\"";
  }
  void DescribeNegationTo(std::ostream* os) const override {
    *os << "does not contain regular expression (ECMAScript) \"" << pattern_ << "\"";
  }

 private:
  std::string pattern_;
  std::regex regex_;
};

// Matches a text in which std::regex_search finds `pattern`: ^ and $ are the text's ends.
inline ::testing::Matcher<const std::string&> ContainsStdRegex(std::string pattern) {
  return ::testing::Matcher<const std::string&>(new StdRegexMatcher(std::move(pattern)));
}

}  // namespace chunkveil::testing
