#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "flag/hidden_chunk.hpp"
#include "flag/reveal_flag.hpp"
#include "png/chunk/chunk.hpp"
#include "png/png.hpp"
#include "tests/support/corpus.hpp"
#include "tests/support/files.hpp"
#include "tests/support/png_fixtures.hpp"
#include "tests/support/system/os_errors.hpp"
#include "tests/support/system/process.hpp"
#include "tests/support/system/programs.hpp"
#include "tests/support/temp_dir.hpp"
#include "tools/reveal/list_chunks.hpp"

// End-to-end: flags hidden by the real chunkveil command and read back by the real
// chunkveil-reveal.
namespace chunkveil {
namespace {

using chunkveil_testing::Bytes;
using chunkveil_testing::ProcessResult;
using chunkveil_testing::TempDir;

using chunkveil_testing::kCommand;
using chunkveil_testing::kReveal;

// Endings whose last UTF-8 bytes are 0xAA, like the pad bytes: U+00AA, U+2AAA, U+2AAAA.
constexpr std::string_view kEndings[] = {"", "ª", "⪪", "𪪪", "é", "ª⪪𪪪"};

// A flag of exactly `length` bytes (length >= ending.size()): printable ASCII, then `ending`.
std::string make_flag(std::size_t length, std::string_view ending) {
  std::string flag;
  for (std::size_t i = 0; flag.size() + ending.size() < length; ++i)
    flag += static_cast<char>('!' + i % 94);
  return flag + std::string(ending);
}

// Hides `flag` in `dir`/in.png (which must exist) with the command, then reveals it from
// "encoded in.png".
ProcessResult hide_and_reveal(const std::filesystem::path& dir, const std::string& flag) {
  // No output of an earlier round may stand in for one this round failed to write.
  std::filesystem::remove(dir / "encoded in.png");
  const ProcessResult hidden = chunkveil_testing::run_process(kCommand, {"in.png", flag}, dir);
  EXPECT_EQ(hidden.exit_code, 0) << hidden.err;
  return chunkveil_testing::run_process(kReveal, {"encoded in.png"}, dir);
}

void expect_revealed(const ProcessResult& revealed, const std::string& flag) {
  EXPECT_EQ(revealed.exit_code, 0) << revealed.err;
  EXPECT_EQ(revealed.out, flag + "\n");
  EXPECT_EQ(revealed.err, "");
}

void expect_failure(const ProcessResult& result, const std::string& message) {
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, message);
}

TEST(RevealRoundTrip, EveryCorpusImage) {
  CORPUS_OR_SKIP();
  TempDir dir;
  std::size_t index = 0;
  for (const auto& image : chunkveil_testing::corpus_images()) {
    std::filesystem::copy_file(image, dir.path() / "in.png",
                               std::filesystem::copy_options::overwrite_existing);
    // The lengths 7 to 60 and the endings rotate over the images.
    const std::string_view ending = kEndings[index % std::size(kEndings)];
    const std::string flag =
        make_flag(std::max<std::size_t>(7 + index % 54, ending.size()), ending);
    SCOPED_TRACE(image.filename().string() + " with a flag of " + std::to_string(flag.size()) +
                 " bytes");
    expect_revealed(hide_and_reveal(dir.path(), flag), flag);
    ++index;
  }
}

// Every flag length from 7 to 60 (each ending at 9 of them), long flags and multi-byte text, on
// the project's own small image and on one corpus image. Every length with every ending, and
// beyond, is checked in process by the reveal library's tests.
TEST(RevealRoundTrip, EveryLengthAndEnding) {
  std::vector<std::string> flags;
  for (std::size_t length = 7; length <= 60; ++length)
    flags.push_back(make_flag(length, kEndings[length % std::size(kEndings)]));
  flags.push_back(make_flag(1000, "𪪪"));
  flags.push_back(make_flag(10000, "ª"));
  flags.push_back("Grüße, 世界! 🎉 flag{ünïcödé}");
  flags.push_back("ªªªªªªª");
  flags.push_back("⪪⪪⪪⪪⪪");

  std::vector<std::pair<std::string, Bytes>> images = {{"fixture", chunkveil_testing::small_png()}};
  if (const auto corpus = chunkveil_testing::corpus_images(); !corpus.empty())
    images.emplace_back(corpus.front().filename().string(),
                        chunkveil_testing::read_file_bytes(corpus.front()));
  TempDir dir;
  for (const auto& [name, image] : images) {
    chunkveil_testing::write_file(dir.path() / "in.png", image);
    for (const std::string& flag : flags) {
      SCOPED_TRACE(name + " with a flag of " + std::to_string(flag.size()) + " bytes");
      expect_revealed(hide_and_reveal(dir.path(), flag), flag);
    }
  }
}

// `stream` with each walked chunk passed to `edit`, which appends what stands in its place.
Bytes rewritten(const Bytes& stream, const std::function<void(const ChunkRef&, Bytes&)>& edit) {
  const auto png = Png::parse(stream);
  if (!png) {
    ADD_FAILURE() << "the stream to rewrite does not parse: " << describe(png.error());
    return {};
  }
  Bytes out(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end());
  ChunkIter walk = png->chunks();
  while (const auto chunk = walk.next())
    edit(*chunk, out);
  return out;
}

// The encoded file of the fixture image with a 14-byte flag (7 chunks of 2 bytes).
class RevealErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    chunkveil_testing::write_file(dir_.path() / "in.png", chunkveil_testing::small_png());
    ASSERT_EQ(chunkveil_testing::run_process(kCommand, {"in.png", "flag{fourteen}"}, dir_.path())
                  .exit_code,
              0);
    encoded_ = chunkveil_testing::read_file_bytes(dir_.path() / "encoded in.png");
  }

  ProcessResult reveal(const Bytes& stream) {
    chunkveil_testing::write_file(dir_.path() / "edited.png", stream);
    return chunkveil_testing::run_process(kReveal, {"edited.png"}, dir_.path());
  }

  // Both programs on `stream`: the command stops with the same `message` (and writes nothing).
  // chunkveil-reveal ends the message with a line feed where it has none of its own.
  void expect_same_message_as_command(const Bytes& stream, const std::string& message) {
    const ProcessResult revealed = reveal(stream);
    expect_failure(revealed, message.ends_with('\n') ? message : message + "\n");
    const ProcessResult command =
        chunkveil_testing::run_process(kCommand, {"edited.png", "flag{fourteen}"}, dir_.path());
    chunkveil_testing::expect_fatal_stop(command, message);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "encoded edited.png"));
  }

  TempDir dir_;
  Bytes encoded_;
};

TEST_F(RevealErrors, NotAPngAndCrcFailuresAsTheCommandReportsThem) {
  expect_same_message_as_command(chunkveil_testing::bytes_of_text("GIF89a, not a PNG"),
                                 "InvalidData: Buffer does not start with a valid PNG signature");
  expect_same_message_as_command(
      chunkveil_testing::bytes_of_text("\x89PNG"),
      "InvalidData: Buffer is shorter than PNG signature length: 8 buffer len: 4");
  const Bytes bad_crc = chunkveil_testing::png_stream(
      {{"IHDR", chunkveil_testing::ihdr_data()}, {"qoVa", {1, 2}, 0x12ABCD}, {"IEND", {}}});
  expect_same_message_as_command(bad_crc,
                                 "InvalidData: Chunk Validation Errors:\n"
                                 "CRC failed. Chunk #: 1 Chunk type: qoVa, Chunk length: 2, Chunk "
                                 "crc: 12ABCD, Calculated crc: 3AB83E5F\n");
}

TEST_F(RevealErrors, MissingFile) {
  const ProcessResult result = chunkveil_testing::run_process(kReveal, {"absent.png"}, dir_.path());
  expect_failure(
      result, "NotFound: Could not read \"absent.png\": " +
                  chunkveil_testing::os_error_text(chunkveil_testing::FileFailure::FileNotFound) +
                  "\n");
}

#ifndef _WIN32
TEST_F(RevealErrors, OutputThatCannotBeWritten) {
  // /dev/full takes no byte: every write fails with ENOSPC.
  chunkveil_testing::RunOptions to_full;
  to_full.stdout_file = "/dev/full";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"encoded in.png"}, {"--list", "encoded in.png"}, {"--help"}}) {
    SCOPED_TRACE(args.front());
    const ProcessResult result =
        chunkveil_testing::run_process(kReveal, args, dir_.path(), to_full);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "Could not write to standard output\n");
  }
}
#endif

TEST_F(RevealErrors, BrokenSetsOfHiddenChunks) {
  struct Case {
    std::string_view why;
    std::function<void(const ChunkRef&, Bytes&)> edit;
    std::string message;
  };
  const auto drop = [](std::string_view type) {
    return [type](const ChunkRef& chunk, Bytes& out) {
      if (chunk.chunk_type() != type)
        append(out, chunk.bytes());
    };
  };
  const Case cases[] = {
      {"no hidden chunks",
       [](const ChunkRef& chunk, Bytes& out) {
         if (!hidden_piece(chunk.chunk_type()))
           append(out, chunk.bytes());
       },
       "InvalidData: No hidden chunks found\n"},
      {"gap", drop("qoVb"), "InvalidData: Hidden chunk qoVb is missing\n"},
      {"too few pieces", drop("qoVg"), "InvalidData: No flag of 6 pieces of 2 bytes can exist\n"},
      {"lengths differ",
       [](const ChunkRef& chunk, Bytes& out) {
         if (chunk.chunk_type() != "qoVd") {
           append(out, chunk.bytes());
           return;
         }
         Bytes longer(chunk.data().begin(), chunk.data().end());
         longer.push_back('x');
         append(out, Chunk::create(chunk.type_bytes(), longer)->bytes());
       },
       "InvalidData: Hidden chunks differ in length (2 and 3 bytes)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    expect_failure(reveal(rewritten(encoded_, c.edit)), c.message);
  }
}

TEST_F(RevealErrors, FileEncodedTwiceHoldsTwoFlags) {
  ASSERT_EQ(chunkveil_testing::run_process(kCommand, {"encoded in.png", "second flag"}, dir_.path())
                .exit_code,
            0);
  const ProcessResult result =
      chunkveil_testing::run_process(kReveal, {"encoded encoded in.png"}, dir_.path());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  // The letter met twice first depends on the shuffle.
  const std::string prefix = "InvalidData: Two hidden chunks ";
  ASSERT_TRUE(result.err.starts_with(prefix)) << result.err;
  const auto piece = hidden_piece(std::string_view(result.err).substr(prefix.size(), 4));
  EXPECT_TRUE(piece && *piece < 7) << result.err;
  EXPECT_EQ(result.err.substr(prefix.size() + 4), ": the file holds more than one flag\n");
}

TEST(RevealCommandLine, UsageAndListing) {
  TempDir dir;
  chunkveil_testing::write_file(dir.path() / "in.png", chunkveil_testing::small_png());
  ASSERT_EQ(
      chunkveil_testing::run_process(kCommand, {"in.png", "flag{fourteen}"}, dir.path()).exit_code,
      0);

  const ProcessResult help = chunkveil_testing::run_process(kReveal, {"--help"}, dir.path());
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: chunkveil-reveal FILE")) << help.out;
  EXPECT_EQ(help.err, "");

  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const Case misuses[] = {
      {{}, "FILE is missing."},
      {{"--list"}, "FILE is missing after --list."},
      {{"--verbose", "in.png"}, "Unknown option --verbose"},
      {{"in.png", "more.png"}, "Too many arguments."},
  };
  for (const Case& c : misuses) {
    const ProcessResult result = chunkveil_testing::run_process(kReveal, c.args, dir.path());
    EXPECT_EQ(result.exit_code, 1) << c.first_line;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.first_line + "\n" + help.out);
  }

  // The fixture's IHDR, two IDAT and tEXt, the 7 hidden chunks, the fresh IEND.
  const ProcessResult listing =
      chunkveil_testing::run_process(kReveal, {"--list", "encoded in.png"}, dir.path());
  EXPECT_EQ(listing.exit_code, 0) << listing.err;
  EXPECT_EQ(listing.err, "");
  // The format is the reveal library's (checked by its own tests); here the program must print
  // exactly that for the encoded file: the 12 chunks, 7 of them hidden.
  EXPECT_EQ(listing.out,
            list_chunks(chunkveil_testing::read_file_bytes(dir.path() / "encoded in.png")));
  std::size_t hidden = 0;
  for (std::size_t at = 0; (at = listing.out.find(", hidden piece ", at)) != std::string::npos;
       ++at)
    ++hidden;
  EXPECT_EQ(hidden, 7u);
  EXPECT_TRUE(listing.out.starts_with("#0 IHDR, 13 bytes, CRC sound\n"));
  EXPECT_TRUE(listing.out.ends_with("#11 IEND, 0 bytes, CRC sound\n"));
}

TEST(RevealCommandLine, ListingShowsWrongCrcs) {
  TempDir dir;
  chunkveil_testing::write_file(
      dir.path() / "bad.png",
      chunkveil_testing::png_stream(
          {{"IHDR", chunkveil_testing::ihdr_data()}, {"qoVa", {1, 2}, 0x12ABCD}}));
  const ProcessResult result =
      chunkveil_testing::run_process(kReveal, {"--list", "bad.png"}, dir.path());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out,
            "#0 IHDR, 13 bytes, CRC sound\n"
            "#1 qoVa, 2 bytes, CRC wrong, hidden piece 0\n");
}

}  // namespace
}  // namespace chunkveil
