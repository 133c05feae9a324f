#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "flag/hidden_chunk.hpp"
#include "flag/reveal_flag.hpp"
#include "png/chunk/chunk.hpp"
#include "png/png.hpp"
#include "tests/support/case_name.hpp"
#include "tests/support/corpus.hpp"
#include "tests/support/files.hpp"
#include "tests/support/hidden_chunk_sets.hpp"
#include "tests/support/png_fixtures.hpp"
#include "tests/support/system/os_errors.hpp"
#ifndef _WIN32
#include "tests/support/system/output_kinds.hpp"
#endif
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

// A failure: exit status 1, nothing on standard output and "chunkveil-reveal: <message>" on
// standard error.
void expect_failure(const ProcessResult& result, const std::string& message) {
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "chunkveil-reveal: " + message);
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

  // Both programs on `stream`: the command stops with the same `message` (and writes nothing),
  // with a note naming the input; chunkveil-reveal names the file before the message and ends it
  // with a line feed where it has none of its own.
  void expect_same_message_as_command(const Bytes& stream, const std::string& message) {
    const ProcessResult revealed = reveal(stream);
    expect_failure(revealed,
                   "\"edited.png\": " + (message.ends_with('\n') ? message : message + "\n"));
    const ProcessResult command =
        chunkveil_testing::run_process(kCommand, {"edited.png", "flag{fourteen}"}, dir_.path());
    chunkveil_testing::expect_fatal_stop(command, message,
                                         std::string("the input file is \"edited.png\""));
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
    EXPECT_EQ(result.err, "chunkveil-reveal: Could not write to standard output\n");
  }
}
#endif

// Every broken set of hidden chunks of the shared table, refused with the file's name and the
// set's message.
class RevealRefusesBrokenSet : public ::testing::TestWithParam<chunkveil_testing::BrokenHiddenSet> {
};

TEST_P(RevealRefusesBrokenSet, NamingTheFile) {
  chunkveil_testing::TempDir dir;
  chunkveil_testing::write_file(dir.path() / "broken.png", GetParam().stream);
  expect_failure(chunkveil_testing::run_process(kReveal, {"broken.png"}, dir.path()),
                 "\"broken.png\": InvalidData: " + GetParam().message + "\n");
}

INSTANTIATE_TEST_SUITE_P(HiddenChunks, RevealRefusesBrokenSet,
                         ::testing::ValuesIn(chunkveil_testing::broken_hidden_sets()),
                         chunkveil_testing::CaseName{});

TEST_F(RevealErrors, FileEncodedTwiceHoldsTwoFlags) {
  ASSERT_EQ(chunkveil_testing::run_process(kCommand, {"encoded in.png", "second flag"}, dir_.path())
                .exit_code,
            0);
  const ProcessResult result =
      chunkveil_testing::run_process(kReveal, {"encoded encoded in.png"}, dir_.path());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  // The letter met twice first depends on the shuffle.
  const std::string prefix =
      "chunkveil-reveal: \"encoded encoded in.png\": InvalidData: Two hidden chunks ";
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
      {{"--list", "in.png", "more.png"}, "Too many arguments."},
  };
  for (const Case& c : misuses) {
    const ProcessResult result = chunkveil_testing::run_process(kReveal, c.args, dir.path());
    EXPECT_EQ(result.exit_code, 2) << c.first_line;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "chunkveil-reveal: " + c.first_line + "\nTry 'chunkveil-reveal --help'.\n");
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

// ---- Several files ------------------------------------------------------------------------------

TEST(RevealSeveralFiles, OneLinePerFileAndEachFailureReportedInTurn) {
  TempDir dir;
  chunkveil_testing::write_file(dir.path() / "in.png", chunkveil_testing::small_png());
  for (const auto& [name, flag] : {std::pair{"one.png", "flag{the first}"},
                                   std::pair{"two: with colon.png", "flag{second one}"}}) {
    ASSERT_EQ(chunkveil_testing::run_process(kCommand, {"in.png", flag}, dir.path()).exit_code, 0);
    std::filesystem::rename(dir.path() / "encoded in.png", dir.path() / name);
  }
  chunkveil_testing::write_file(dir.path() / "text.png", chunkveil_testing::bytes_of_text("text"));
  const std::string not_found =
      "chunkveil-reveal: NotFound: Could not read \"absent.png\": " +
      chunkveil_testing::os_error_text(chunkveil_testing::FileFailure::FileNotFound) + "\n";
  const std::string not_png =
      "chunkveil-reveal: \"text.png\": InvalidData: Buffer is shorter than PNG signature length: "
      "8 buffer len: 4\n";

  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"one.png"}, 0, "flag{the first}\n", ""},
      {{"one.png", "two: with colon.png"},
       0,
       "one.png: flag{the first}\ntwo: with colon.png: flag{second one}\n",
       ""},
      {{"absent.png", "one.png", "text.png", "two: with colon.png"},
       1,
       "one.png: flag{the first}\ntwo: with colon.png: flag{second one}\n",
       not_found + not_png},
      {{"one.png", "one.png"}, 0, "one.png: flag{the first}\none.png: flag{the first}\n", ""},
      {{"absent.png", "text.png"}, 1, "", not_found + not_png},
      {{"absent.png"}, 1, "", not_found},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& arg : c.args)
      line += " " + arg;
    SCOPED_TRACE("chunkveil-reveal" + line);
    const ProcessResult result = chunkveil_testing::run_process(kReveal, c.args, dir.path());
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

// ---- Where --restore writes --------------------------------------------------------------------

// An encoded image "in.png" (the fixture with a 14-byte flag) and what its restore writes.
class RestoreOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    chunkveil_testing::write_file(dir_.path() / "plain.png", chunkveil_testing::small_png());
    ASSERT_EQ(chunkveil_testing::run_process(kCommand, {"plain.png", "flag{fourteen}"}, dir_.path())
                  .exit_code,
              0);
    std::filesystem::rename(dir_.path() / "encoded plain.png", dir_.path() / "in.png");
    input_ = chunkveil_testing::read_file_bytes(dir_.path() / "in.png");
    const ProcessResult made = restore({"in.png", "restored.png"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    restored_ = chunkveil_testing::read_file_bytes(dir_.path() / "restored.png");
    ASSERT_FALSE(restored_.empty());
    std::filesystem::remove(dir_.path() / "restored.png");
  }

  ProcessResult restore(std::vector<std::string> args) {
    args.insert(args.begin(), "--restore");
    return chunkveil_testing::run_process(kReveal, args, dir_.path());
  }

  // The refusal of an existing OUT without --force.
  static std::string exists_refusal(const std::string& out) {
    return "chunkveil-reveal: AlreadyExists: Could not write \"" + out +
           "\": " + chunkveil_testing::os_error_text(chunkveil_testing::FileFailure::FileExists) +
           "; give --force to replace it\n";
  }

  chunkveil_testing::Bytes file(const std::string& name) {
    return chunkveil_testing::read_file_bytes(dir_.path() / name);
  }

  TempDir dir_;
  Bytes input_;
  Bytes restored_;
};

TEST_F(RestoreOutput, AnExistingOutIsReplacedOnlyWithForce) {
  const Bytes old_content = {7, 7, 7};
  chunkveil_testing::write_file(dir_.path() / "out.png", old_content);
  const ProcessResult refused = restore({"in.png", "out.png"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, exists_refusal("out.png"));
  EXPECT_EQ(file("out.png"), old_content);

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--force", "in.png", "out.png"},
        {"in.png", "out.png", "--force"}}) {
    chunkveil_testing::write_file(dir_.path() / "out.png", old_content);
    const ProcessResult forced = restore(args);
    EXPECT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_EQ(forced.err, "");
    EXPECT_EQ(file("out.png"), restored_);
  }
}

// The refusal comes before the search: an input whose search fails still gets the OUT's
// refusal, not the search's message, and with --force the search's message and OUT untouched.
TEST_F(RestoreOutput, AnExistingOutIsRefusedBeforeTheSearch) {
  chunkveil_testing::write_file(
      dir_.path() / "damaged.png",
      chunkveil_testing::png_stream({{"IHDR", chunkveil_testing::ihdr_data()},
                                     {"IDAT", {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0x00}},
                                     {"IEND", {}}}));
  const Bytes old_content = {7, 7, 7};
  std::filesystem::create_directory(dir_.path() / "folder");
  std::vector<std::string> outs = {"out.png", "folder"};
  chunkveil_testing::write_file(dir_.path() / "out.png", old_content);
#ifndef _WIN32
  std::filesystem::create_symlink("out.png", dir_.path() / "link.png");
  std::filesystem::create_symlink("nowhere.png", dir_.path() / "dangling.png");
  outs.insert(outs.end(), {"link.png", "dangling.png"});
#endif
  for (const std::string& out : outs) {
    SCOPED_TRACE(out);
    const ProcessResult refused = restore({"damaged.png", out});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, exists_refusal(out));
  }
  const ProcessResult forced = restore({"--force", "damaged.png", "out.png"});
  EXPECT_EQ(forced.exit_code, 1);
  EXPECT_EQ(forced.err,
            "chunkveil-reveal: \"damaged.png\": InvalidData: The IDAT chunks decode in no order: "
            "the image data is damaged or incomplete\n");
  EXPECT_EQ(file("out.png"), old_content);
}

TEST_F(RestoreOutput, TheInputItselfIsRefusedAlsoThroughALink) {
  std::filesystem::create_directory(dir_.path() / "sub");
  std::filesystem::create_hard_link(dir_.path() / "in.png", dir_.path() / "hard.png");
  struct Case {
    std::string why;
    std::vector<std::string> args;
    std::string out;
  };
  std::vector<Case> cases = {
      {"same name", {"in.png", "in.png"}, "in.png"},
      {"same name with --force", {"--force", "in.png", "in.png"}, "in.png"},
      {"another path to it", {"in.png", "sub/../in.png"}, "sub/../in.png"},
      {"a hard link", {"--force", "in.png", "hard.png"}, "hard.png"},
  };
#ifndef _WIN32
  std::filesystem::create_symlink("in.png", dir_.path() / "soft.png");
  cases.push_back({"a symbolic link", {"--force", "in.png", "soft.png"}, "soft.png"});
  cases.push_back(
      {"the input through a symbolic link", {"--force", "soft.png", "in.png"}, "in.png"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const ProcessResult result = restore(c.args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "chunkveil-reveal: \"" + c.out +
                              "\" is FILE itself: write the restored image to another file\n");
    EXPECT_EQ(file("in.png"), input_);
  }
}

TEST_F(RestoreOutput, DashWritesToStandardOutput) {
  const ProcessResult result = restore({"in.png", "-"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(chunkveil_testing::bytes_of_text(result.out), restored_);
  // "--" makes a file named "-" an operand, but OUT "-" stays standard output.
  const ProcessResult after_dashes = restore({"--", "in.png", "-"});
  EXPECT_EQ(chunkveil_testing::bytes_of_text(after_dashes.out), restored_);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "-"));
}

#ifndef _WIN32
TEST_F(RestoreOutput, DashOnATerminalIsRefused) {
  const ProcessResult result = chunkveil_testing::run_process_with_output(
      kReveal, {"--restore", "in.png", "-"}, dir_.path(), chunkveil_testing::OutputKind::Terminal);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "chunkveil-reveal: Standard output is a terminal: redirect it to a file, or name OUT "
            "instead of -\n");
}

// A FIFO at OUT is written, not replaced: a reader on it gets the restored image.
TEST_F(RestoreOutput, AFifoIsWrittenDirectly) {
  const std::filesystem::path fifo = dir_.path() / "out.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opened before the program runs, without waiting for a writer, so that the program's open
  // for writing finds a reader and the test never blocks.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  chunkveil_testing::StartedProcess started =
      chunkveil_testing::start_process(kReveal, {"--restore", "in.png", "out.fifo"}, dir_.path());
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool ended = false;
  while (std::chrono::steady_clock::now() < deadline) {
    char buffer[4096];
    const ssize_t n = ::read(reader, buffer, sizeof buffer);
    if (n > 0) {
      got.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (ended)
      break;  // drained after the program's end
    // Ended (without reaping it, which wait() does) since the last look?
    siginfo_t info{};
    ended = ::waitid(P_PID, static_cast<id_t>(started.pid()), &info, WEXITED | WNOHANG | WNOWAIT) ==
                0 &&
            info.si_pid == started.pid();
    if (!ended)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(reader);
  const ProcessResult result = started.wait();
  EXPECT_TRUE(ended) << "no end within the deadline";
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(chunkveil_testing::bytes_of_text(got), restored_);
  EXPECT_EQ(std::filesystem::status(fifo).type(), std::filesystem::file_type::fifo);
}

// ---- Standard output that goes away, input without end ----------------------------------------

// A reader that has gone: the write fails (no SIGPIPE death, status 141) and the run ends with
// status 1 and the message every failed write gives.
TEST(RevealLimits, ABrokenPipeIsAFailedWrite) {
  TempDir dir;
  chunkveil_testing::write_file(dir.path() / "in.png", chunkveil_testing::small_png());
  ASSERT_EQ(
      chunkveil_testing::run_process(kCommand, {"in.png", "flag{fourteen}"}, dir.path()).exit_code,
      0);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"encoded in.png"},
                                               {"encoded in.png", "encoded in.png"},
                                               {"--list", "encoded in.png"},
                                               {"--restore", "encoded in.png", "-"},
                                               {"--help"}}) {
    SCOPED_TRACE(args.front());
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);
    chunkveil_testing::RunOptions closed_pipe;
    closed_pipe.stdout_descriptor = ends[1];
    const ProcessResult result =
        chunkveil_testing::run_process(kReveal, args, dir.path(), closed_pipe);
    ::close(ends[1]);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "chunkveil-reveal: Could not write to standard output\n");
  }
}

// A device that never ends is refused once it has given more than the largest input, 1 GiB.
TEST(RevealLimits, AnEndlessInputIsRefused) {
  TempDir dir;
  const ProcessResult result = chunkveil_testing::run_process(kReveal, {"/dev/zero"}, dir.path());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "chunkveil-reveal: InvalidInput: Could not read \"/dev/zero\": Larger than the limit "
            "of 1073741824 bytes\n");
}
#endif

}  // namespace
}  // namespace chunkveil
