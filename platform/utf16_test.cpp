#include "platform/utf16.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace chunkveil {
namespace {

struct Pair {
  std::u16string_view utf16;
  std::string_view utf8;
};

// Every encoded length, the edges of each range and a surrogate pair (U+1F600, U+10FFFF).
constexpr Pair kPairs[] = {
    {u"", ""},
    {u"cat.png", "cat.png"},
    {u"\u007F\u0080", "\x7F\xC2\x80"},
    {u"bild \u00E4 \u4E2D.png", "bild \xC3\xA4 \xE4\xB8\xAD.png"},
    {u"\u07FF\u0800\uD7FF\uE000\uFFFF", "\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"},
    {u"\U0001F600", "\xF0\x9F\x98\x80"},
    {u"a\U00010000\U0010FFFFz", "a\xF0\x90\x80\x80\xF4\x8F\xBF\xBFz"},
};

TEST(Utf16ToUtf8, ConvertsEveryEncodedLengthAndSurrogatePairs) {
  for (const Pair& pair : kPairs) {
    EXPECT_EQ(utf16_to_utf8(pair.utf16), std::string(pair.utf8)) << pair.utf8;
  }
}

TEST(Utf16ToUtf8, RefusesUnpairedSurrogates) {
  const std::u16string cases[] = {
      {char16_t{0xD800}},              // high surrogate at the end
      {u'a', char16_t{0xDBFF}, u'b'},  // high surrogate before a non-surrogate
      {char16_t{0xDC00}},              // low surrogate alone
      {u'x', char16_t{0xDFFF}},        // low surrogate after a non-surrogate
      {char16_t{0xD800}, char16_t{0xD800}, char16_t{0xDC00}},  // high, then a valid pair
      {char16_t{0xDC00}, char16_t{0xD800}},                    // a pair in the wrong order
  };
  for (const std::u16string& text : cases) {
    EXPECT_EQ(utf16_to_utf8(std::u16string_view(text)), std::nullopt) << text.size();
  }
}

TEST(Utf8ToUtf16, ConvertsBackWhatUtf16ToUtf8Made) {
  for (const Pair& pair : kPairs) {
    EXPECT_EQ(utf8_to_utf16<char16_t>(pair.utf8), std::u16string(pair.utf16)) << pair.utf8;
  }
}

TEST(Utf8ToUtf16, RefusesInvalidUtf8) {
  // A lone continuation byte, an encoded surrogate (U+D800), an overlong '/', a cut sequence.
  for (const std::string_view text : {"\x80", "\xED\xA0\x80", "\xC0\xAF", "a\xE4\xB8"}) {
    EXPECT_EQ(utf8_to_utf16<char16_t>(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace chunkveil
