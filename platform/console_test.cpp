#include "platform/console.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/case_name.hpp"

namespace chunkveil {
namespace {

// A stream of either kind that records what reached it, and can refuse every write.
class RecordingSink final : public TextSink {
 public:
  RecordingSink(bool console, bool accepts) : console_(console), accepts_(accepts) {}
  [[nodiscard]] bool is_console() const override { return console_; }
  [[nodiscard]] bool write_bytes(std::string_view text) override {
    bytes += text;
    ++byte_writes;
    return accepts_;
  }
  [[nodiscard]] bool write_console(std::u16string_view text) override {
    units += text;
    ++console_writes;
    return accepts_;
  }

  std::string bytes;
  std::u16string units;
  int byte_writes = 0;
  int console_writes = 0;

 private:
  bool console_;
  bool accepts_;
};

struct TextCase {
  std::string_view name;
  std::string_view utf8;
  std::u16string_view utf16;
};

// Failure reports name the case, not its bytes.
void PrintTo(const TextCase& c, std::ostream* out) {
  *out << c.name;
}

// One character of each UTF-8 length, and the escape forms a revealed flag shows on a terminal.
const TextCase kTexts[] = {
    {"Ascii", "flag{plain}\n", u"flag{plain}\n"},
    {"TwoByte", "caf\xC3\xA9 \xC2\xAA", u"caf\u00E9 \u00AA"},
    {"ThreeByte", "\xE2\xAA\xAA \xE4\xB8\xAD", u"\u2AAA \u4E2D"},
    {"FourByte", "\xF0\x9F\x8E\x89 \xF0\xAA\xAA\xAA", u"\U0001F389 \U0002AAAA"},
    {"EscapeForms", "\\x1b[31m \\u0085 \\\\", u"\\x1b[31m \\u0085 \\\\"},
    {"Mixed", "Z\xC3\xAB\xE2\xAA\xAA\xF0\x9F\x8E\x89\n", u"Z\u00EB\u2AAA\U0001F389\n"},
    {"Empty", "", u""},
};

class WriteText : public ::testing::TestWithParam<TextCase> {};

TEST_P(WriteText, ConsoleGetsUtf16) {
  RecordingSink console(true, true);
  ASSERT_TRUE(write_text(console, GetParam().utf8, "the console"));
  EXPECT_EQ(console.units, GetParam().utf16);
  EXPECT_EQ(console.byte_writes, 0);
}

TEST_P(WriteText, FileOrPipeGetsTheSameBytes) {
  RecordingSink pipe(false, true);
  ASSERT_TRUE(write_text(pipe, GetParam().utf8, "the pipe"));
  EXPECT_EQ(pipe.bytes, GetParam().utf8);
  EXPECT_EQ(pipe.console_writes, 0);
}

INSTANTIATE_TEST_SUITE_P(Texts, WriteText, ::testing::ValuesIn(kTexts),
                         chunkveil_testing::CaseName());

TEST(WriteTextFailures, NoUtf8ReachesAConsoleOnlyUnchecked) {
  // A lone continuation byte, an overlong '/', a surrogate, a cut sequence.
  const std::string_view invalid[] = {"a\x80z", "\xC0\xAF", "\xED\xA0\x80", "\xE2\xAA"};
  for (const std::string_view text : invalid) {
    RecordingSink console(true, true);
    const auto result = write_text(console, text, "the console");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              IoError(ErrorKind::InvalidData, "Text for the console is not valid UTF-8"));
    EXPECT_EQ(console.console_writes + console.byte_writes, 0);

    // Bytes are bytes: a file gets them as they are.
    RecordingSink pipe(false, true);
    ASSERT_TRUE(write_text(pipe, text, "the pipe"));
    EXPECT_EQ(pipe.bytes, text);
  }
}

TEST(WriteTextFailures, RefusedWriteNamesTheStream) {
  for (const bool console : {true, false}) {
    RecordingSink refusing(console, false);
    const auto result = write_text(refusing, "flag", "standard output");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), IoError(ErrorKind::Other, "Could not write to standard output"));
  }
}

}  // namespace
}  // namespace chunkveil
