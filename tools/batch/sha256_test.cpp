#include "tools/batch/sha256.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/case_name.hpp"
#include "tools/batch/sha256_blocks.hpp"

namespace chunkveil {
namespace {

struct KnownAnswer {
  const char* name;
  std::string message;
  std::string_view digest;

  friend void PrintTo(const KnownAnswer& c, std::ostream* out) { *out << c.name; }
};

// 1000 bytes that run through every byte value, so that a word read in the wrong byte order
// changes the digest.
std::string every_byte_value() {
  std::string text;
  for (int i = 0; i < 1000; ++i)
    text += static_cast<char>((i * 7 + 3) % 256);
  return text;
}

std::span<const std::uint8_t> bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// FIPS 180-4's examples (NIST, "Example Algorithms", SHA256.pdf and SHA256_2.pdf) and the
// one-million-'a' vector of FIPS 180-2; then messages whose padding lands on each side of the
// block boundary and one of every byte value, with digests from sha256sum.
const KnownAnswer kKnownAnswers[] = {
    {"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"MillionA", std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {"FiftyFiveBytes", std::string(55, 'x'),
     "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
    {"FiftySixBytes", std::string(56, 'x'),
     "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
    {"SixtyFourBytes", std::string(64, 'x'),
     "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
    {"EveryByteValue", every_byte_value(),
     "1e9bc38cbf860b9ec31918b065f9b52476c549a782e0e7990bed8ce3868d2371"},
};

class Sha256Known : public ::testing::TestWithParam<KnownAnswer> {};

TEST_P(Sha256Known, EveryWayGivesTheDigest) {
  const KnownAnswer& answer = GetParam();
  EXPECT_EQ(lower_hex(sha256(bytes(answer.message))), answer.digest);
  // Each compression this build holds, also those the picked one hides.
  for (const sha256_blocks::Way& way : sha256_blocks::ways()) {
    if (!way.available) {
      std::cout << "[ skipped  ] " << way.name << ": not on this processor\n";
      continue;
    }
    // The whole blocks through `way`, the padded tail through the portable code.
    sha256_blocks::State state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    sha256_blocks::State reference = state;
    const auto message = bytes(answer.message);
    const auto whole = message.first(message.size() - message.size() % 64);
    way.compress(state, whole);
    sha256_blocks::portable(reference, whole);
    EXPECT_EQ(state, reference) << way.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Vectors, Sha256Known, ::testing::ValuesIn(kKnownAnswers),
                         chunkveil_testing::CaseName{});

}  // namespace
}  // namespace chunkveil
