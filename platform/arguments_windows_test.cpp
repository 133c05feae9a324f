/*
 * Builds argument lists from wide strings and takes them through Arguments, comparing what comes
 * back with the expected UTF-8 text or the exact error. The tests cover the end of the list, the
 * position that an error reports, and that conversion waits until an argument is taken.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/arguments.hpp"

namespace chunkveil {
namespace {

// An argument list as wmain receives it, over copies of `texts`.
class WideArgv {
 public:
  explicit WideArgv(std::vector<std::wstring> texts) : texts_(std::move(texts)) {
    for (std::wstring& text : texts_)
      pointers_.push_back(text.data());
    // The closing null is left out of the count that arguments() passes, as argc leaves it out.
    pointers_.push_back(nullptr);
  }
  // The result points into pointers_ and texts_, so this object must outlive it.
  Arguments arguments() { return Arguments(static_cast<int>(texts_.size()), pointers_.data()); }

 private:
  std::vector<std::wstring> texts_;
  std::vector<wchar_t*> pointers_;
};

using Taken = std::expected<std::optional<std::string>, IoError>;

Taken text(std::string utf8) {
  return std::optional<std::string>(std::move(utf8));
}

const Taken kNone = std::optional<std::string>();

const std::wstring kHighSurrogate(1, static_cast<wchar_t>(0xD800));
const std::wstring kLowSurrogate(1, static_cast<wchar_t>(0xDC00));

TEST(WideArguments, TakesEachArgumentAsUtf8ThenNothing) {
  WideArgv argv({L"chunkveil.exe", L"Ordner \u00FC\\bild \u00E4 \u4E2D.png", L"flag \U0001F600"});
  Arguments args = argv.arguments();
  EXPECT_EQ(args.next(), text("chunkveil.exe"));
  EXPECT_EQ(args.next(), text("Ordner \xC3\xBC\\bild \xC3\xA4 \xE4\xB8\xAD.png"));
  EXPECT_EQ(args.next(), text("flag \xF0\x9F\x98\x80"));
  EXPECT_EQ(args.next(), kNone);
  // Asking again at the end gives nothing again: the index stays at 3.
  EXPECT_EQ(args.next(), kNone);
}

TEST(WideArguments, UnpairedSurrogateStopsAtTheArgumentThatHoldsIt) {
  struct Case {
    std::size_t bad_index;
    std::wstring bad_text;
  };
  // A high surrogate alone, one before an ordinary character, a low one at the end, and both
  // halves in the wrong order, which make no pair.
  const Case cases[] = {
      {0, kHighSurrogate},
      {1, L"bild" + kHighSurrogate + L".png"},
      {2, L"flag" + kLowSurrogate},
      {2, kLowSurrogate + kHighSurrogate},
  };
  for (const Case& c : cases) {
    std::vector<std::wstring> texts = {L"chunkveil.exe", L"cat.png", L"flag text"};
    texts[c.bad_index] = c.bad_text;
    WideArgv argv(texts);
    Arguments args = argv.arguments();
    // Arguments before the bad one must still convert: with bad_index 2, two calls succeed and the
    // third fails.
    for (std::size_t i = 0; i < c.bad_index; ++i)
      ASSERT_TRUE(args.next().has_value()) << i;
    const auto bad = args.next();
    ASSERT_FALSE(bad.has_value()) << c.bad_index;
    EXPECT_EQ(bad.error(),
              IoError(ErrorKind::InvalidData,
                      "Argument " + std::to_string(c.bad_index) + " is not valid Unicode"));
  }
}

TEST(WideArguments, ArgumentsNotTakenAreNeverExamined) {
  WideArgv argv({L"chunkveil.exe", L"cat.png", L"flag text", kHighSurrogate, kLowSurrogate});
  Arguments args = argv.arguments();
  // Three calls take indexes 0 to 2 and stop just before the first unpaired surrogate, at index 3.
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(args.next().has_value()) << i;
}

}  // namespace
}  // namespace chunkveil
