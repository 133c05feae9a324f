// End-to-end tests of chunkveil-batch: the real program on real files in a temporary folder, its
// copies read back by chunkveil-reveal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "flag/encode_flag.hpp"
#include "platform/file.hpp"
#include "png/chunk/chunk_type.hpp"
#include "png/png.hpp"
#include "tests/support/case_name.hpp"
#include "tests/support/expect_error.hpp"
#include "tests/support/files.hpp"
#include "tests/support/png_fixtures.hpp"
#include "tests/support/system/os_errors.hpp"
#ifndef _WIN32
#include "tests/support/system/output_kinds.hpp"
#endif
#include "tests/support/system/process.hpp"
#include "tests/support/system/programs.hpp"
#include "tests/support/temp_dir.hpp"
#include "tools/batch/sha256.hpp"

namespace chunkveil {
namespace {

namespace fs = std::filesystem;
using chunkveil_testing::Bytes;
using chunkveil_testing::bytes_of_text;
using chunkveil_testing::chunk_texts;
using chunkveil_testing::ChunkText;
using chunkveil_testing::kBatch;
using chunkveil_testing::kReveal;
using chunkveil_testing::ProcessResult;
using chunkveil_testing::RawChunk;
using chunkveil_testing::read_file_bytes;
using chunkveil_testing::read_file_text;
using chunkveil_testing::TempDir;
using chunkveil_testing::text_of;
using chunkveil_testing::write_file;

void write_text(const fs::path& path, std::string_view text) {
  write_file(path, std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

// An image of a header, 24 data chunks and a text chunk: 25! orders of its own chunks, so two
// copies that share one did not draw their orders independently.
Bytes cover_image() {
  std::vector<RawChunk> chunks = {{"IHDR", chunkveil_testing::ihdr_data()}};
  // The number in its data makes each data chunk distinct; equal chunks would hide a change of
  // order.
  for (int i = 0; i < 24; ++i)
    chunks.push_back({"IDAT", bytes_of_text("data chunk " + std::to_string(i))});
  chunks.push_back({"tEXt", bytes_of_text("Comment\0batch")});
  chunks.push_back({"IEND", {}});
  return chunkveil_testing::png_stream(chunks);
}

// A manifest field with the escapes undone.
std::string unescaped(std::string_view field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A backslash at the very end has no partner and is kept; looking for one would read past the
    // field.
    if (field[i] != '\\' || i + 1 == field.size()) {
      text += field[i];
      continue;
    }
    const char next = field[++i];
    text += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return text;
}

// One line of the manifest: three fields as they stand in the text, and the flag with its escapes
// undone, ready to compare with the flag that went in.
struct ManifestRow {
  std::string label;
  std::string file;
  std::string sha256;
  std::string flag;
};

// The rows of a manifest after its header line, which must be the expected one.
std::vector<ManifestRow> manifest_rows(const std::string& text) {
  // The checks in here are EXPECT, not ASSERT, because a fatal assertion needs a function that
  // returns void. After a failed check the rows are still returned.
  std::vector<ManifestRow> rows;
  std::istringstream lines(text);
  std::string line;
  EXPECT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, "label\tfile\tsha256\tflag");
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    // Cuts at each tab; the piece after the last one is added behind the loop, so three tabs give
    // four fields. A tab inside a flag must be written as an escape, or the line would have five.
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    EXPECT_EQ(fields.size(), 4u) << line;
    // A line with another number of fields is reported above and left out, so no missing field is
    // read.
    if (fields.size() == 4)
      rows.push_back({fields[0], fields[1], fields[2], unescaped(fields[3])});
  }
  // std::getline also accepts a last line without a newline, so the ending is checked on the whole
  // text.
  EXPECT_TRUE(text.ends_with('\n'));
  return rows;
}

// The fixture of the successful runs. GoogleTest builds a new object for each test, so each has
// its own folder, into which SetUp puts cat.png; the tests add the flags, call batch and then
// expect_copies.
class BatchRun : public ::testing::Test {
 protected:
  void SetUp() override { write_file(dir.path() / "cat.png", image); }

  ProcessResult batch(const std::vector<std::string>& args,
                      const chunkveil_testing::RunOptions& options = {}) {
    return chunkveil_testing::run_process(kBatch, args, dir.path(), options);
  }

  // Checks every copy in OUTDIR against its line's flag and the manifest: each is revealed as
  // its flag, holds the image's header first, then exactly the image's other chunks and the
  // flag's hidden chunks, then one end chunk; the manifest lists it with its SHA-256; no two
  // copies put the image's chunks in one order.
  void expect_copies(const fs::path& outdir,
                     const std::vector<std::pair<std::string, std::string>>& expected) {
    const std::vector<ChunkText> input = chunk_texts(image);
    const std::vector<ManifestRow> rows = manifest_rows(read_file_text(outdir / "manifest.tsv"));
    // Stops here on a different count, since the loop indexes the expected pairs by row. Rows are
    // compared by position, so the manifest must keep the order of the flags.
    ASSERT_EQ(rows.size(), expected.size());
    std::set<std::vector<ChunkText>> orders;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& [label, flag] = expected[i];
      SCOPED_TRACE(label);
      EXPECT_EQ(rows[i].label, label);
      EXPECT_EQ(rows[i].file, label + ".png");
      EXPECT_EQ(rows[i].flag, flag);
      const Bytes copy = read_file_bytes(outdir / (label + ".png"));
      // Hashed anew from the file on disk, so the manifest must hold the sum of the bytes that
      // were finally written.
      EXPECT_EQ(rows[i].sha256, lower_hex(sha256(copy)));

      const ProcessResult revealed = chunkveil_testing::run_process(
          kReveal, {(outdir / (label + ".png")).string()}, dir.path());
      EXPECT_EQ(revealed.exit_code, 0) << revealed.err;
      EXPECT_EQ(revealed.out, flag + "\n");

      const std::vector<ChunkText> chunks = chunk_texts(copy);
      // Below, the first and last chunk are cut off with begin() + 1 and end() - 1; with fewer
      // than two chunks that range would be invalid.
      ASSERT_GE(chunks.size(), 2u);
      EXPECT_EQ(chunks.front(), input.front());
      EXPECT_EQ(chunks.back(), input.back());
      // A multiset ignores the order but counts duplicates: a chunk that is lost, doubled or
      // altered makes the comparison fail, while a shuffle does not.
      std::multiset<ChunkText> carried(input.begin() + 1, input.end() - 1);
      for (const Chunk& hidden : encode_flag(bytes_of(flag)))
        carried.insert(text_of(hidden.bytes()));
      EXPECT_EQ(std::multiset<ChunkText>(chunks.begin() + 1, chunks.end() - 1), carried);
      std::vector<ChunkText> own_order;
      // A chunk's text starts with its four length bytes, so characters 4 to 6 are the first three
      // letters of its type. Dropping the qoV types leaves the image's own chunks in the order
      // this copy gives them.
      std::copy_if(chunks.begin(), chunks.end(), std::back_inserter(own_order),
                   [&](const ChunkText& chunk) { return chunk.substr(4, 3) != "qoV"; });
      orders.insert(own_order);
    }
    // The set keeps equal orders once, so its size falls below the number of rows as soon as two
    // copies agree. Five copies make 10 pairs, and with uniform shuffles a pair agrees by chance
    // once in 25!, about 1.6e25.
    EXPECT_EQ(orders.size(), rows.size()) << "two copies share one order";
  }

  TempDir dir;
  const Bytes image = cover_image();
};

const std::string kFlags =
    "# Teams of the spring contest\n"
    "red\tflag{red team}\n"
    "\n"
    "flag{a flag without a label}\r\n"
    "Blue_2.b\tflag{tab\there and a backslash \\ and CR\r in it}\n"
    "x\t" +
    std::string(3000, 'L') +
    "\n"
    "utf8\tflag{\xC3\xA9t\xC3\xA9 \xE2\x9C\x93}";

// What kFlags must yield, in the order of its lines. The two tables belong together: a line added
// above the unlabelled flag changes its label.
const std::vector<std::pair<std::string, std::string>> kExpected = {
    {"red", "flag{red team}"},
    {"4", "flag{a flag without a label}"},
    {"Blue_2.b", "flag{tab\there and a backslash \\ and CR\r in it}"},
    {"x", std::string(3000, 'L')},
    {"utf8", "flag{\xC3\xA9t\xC3\xA9 \xE2\x9C\x93}"},
};

TEST_F(BatchRun, WritesEveryCopyAndTheManifestQuietly) {
  write_text(dir.path() / "flags.txt", kFlags);
  chunkveil_testing::expect_silent_success(batch({"cat.png", "flags.txt", "out"}));
  expect_copies(dir.path() / "out", kExpected);
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"cat.png", "flags.txt", "out", "out/4.png",
                                                     "out/Blue_2.b.png", "out/manifest.tsv",
                                                     "out/red.png", "out/utf8.png", "out/x.png"}));
}

TEST_F(BatchRun, ReadsFlagsFromStandardInputIntoAnExistingFolder) {
  write_text(dir.path() / "flags.txt", kFlags);
  // An existing OUTDIR needs no --force as long as it holds none of the files to be written.
  fs::create_directory(dir.path() / "out");
  chunkveil_testing::RunOptions options;
  // With - as FLAGS the program reads its standard input, which is this file.
  options.stdin_file = dir.path() / "flags.txt";
  chunkveil_testing::expect_silent_success(batch({"cat.png", "-", "out/"}, options));
  expect_copies(dir.path() / "out", kExpected);
}

TEST_F(BatchRun, ForceReplacesEarlierCopiesAndManifest) {
  write_text(dir.path() / "flags.txt", "red\tflag{first run}\nblue\tflag{first run}\n");
  chunkveil_testing::expect_silent_success(batch({"cat.png", "flags.txt", "out"}));
  write_text(dir.path() / "flags.txt", "red\tflag{second run}\n");
  // Without --force this run would be refused, because out/red.png and out/manifest.tsv exist by
  // now.
  chunkveil_testing::expect_silent_success(batch({"--force", "cat.png", "flags.txt", "out"}));
  // The single expected row also shows that the manifest is written anew and not extended: the row
  // for blue is gone.
  expect_copies(dir.path() / "out", {{"red", "flag{second run}"}});
  // A copy that the second run does not name is left as it was.
  const ProcessResult blue = chunkveil_testing::run_process(kReveal, {"out/blue.png"}, dir.path());
  EXPECT_EQ(blue.out, "flag{first run}\n");
}

// One run that must fail without writing anything. The message is the whole error output, not a
// part of it; the status is 1 for a failed run and 2 for an unusable command line.
struct Refusal {
  const char* name;
  std::string flags;
  std::vector<std::string> args;
  // Files made before the run, as name and text.
  std::vector<std::pair<std::string, std::string>> before;
  int status;
  std::string message;

  // GoogleTest finds this function by argument-dependent lookup and prints the name; otherwise it
  // would dump the bytes of the object.
  friend void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }
};

// The system words these errors, so the texts are asked for and not spelled out. Both strings must
// stand above kRefusals: globals of one source file are initialized from top to bottom, and the
// table copies them.
const std::string kNotFound =
    chunkveil_testing::os_error_text(chunkveil_testing::FileFailure::FileNotFound);
const std::string kFolderNotFound =
    chunkveil_testing::os_error_text(chunkveil_testing::FileFailure::FolderNotFound);
const std::string kGood = "red\tflag{red team}\nflag{bare}\n";

const Refusal kRefusals[] = {
    {"BadLabel",
     "red\tflag{one}\n#\nteam 1\tflag{two}\n",
     {"cat.png", "flags", "out"},
     {},
     1,
     "chunkveil-batch: FLAGS line 3: label \"team 1\" holds a character other than letters, "
     "digits, '.', '_' and '-'\n"},
    {"DuplicateLabel",
     "red\tflag{one}\nred\tflag{two}\n",
     {"cat.png", "flags", "out"},
     {},
     1,
     "chunkveil-batch: FLAGS line 2: label \"red\" is already used on line 1\n"},
    {"ShortFlag",
     "red\tflag{}\n",
     {"cat.png", "flags", "out"},
     {},
     1,
     "chunkveil-batch: FLAGS line 1: the flag is 6 bytes long; a flag needs at least 7\n"},
    {"InvalidUtf8",
     "red\tflag{\xFF}\n",
     {"cat.png", "flags", "out"},
     {},
     1,
     "chunkveil-batch: FLAGS line 1: not valid UTF-8\n"},
    {"DeviceLabel",
     "aux\tflag{aux}\n",
     {"cat.png", "flags", "out"},
     {},
     1,
     "chunkveil-batch: FLAGS line 1: label \"aux\" is a device name on Windows (CON, PRN, AUX, "
     "NUL, COM0 to COM9, LPT0 to LPT9, also before a dot)\n"},
    {"NoFlag",
     "# nothing yet\n",
     {"cat.png", "flags", "out"},
     {},
     1,
     "chunkveil-batch: FLAGS holds no flag\n"},
    {"MissingFlags",
     "",
     {"cat.png", "nowhere.txt", "out"},
     {},
     1,
     "chunkveil-batch: NotFound: Could not read \"nowhere.txt\": " + kNotFound + "\n"},
    {"MissingImage",
     kGood,
     {"dog.png", "flags", "out"},
     {},
     1,
     "chunkveil-batch: NotFound: Could not read \"dog.png\": " + kNotFound + "\n"},
    {"NotAnImage",
     kGood,
     {"flags", "flags", "out"},
     {},
     1,
     "chunkveil-batch: InvalidData: Buffer does not start with a valid PNG signature\n"},
    {"ExistingCopy",
     kGood,
     {"cat.png", "flags", "out"},
     {{"out/2.png", "mine"}},
     1,
     "chunkveil-batch: \"out/2.png\" exists already; --force replaces it (nothing written)\n"},
    {"ExistingManifest",
     kGood,
     {"cat.png", "flags", "out"},
     {{"out/manifest.tsv", "mine"}},
     1,
     "chunkveil-batch: \"out/manifest.tsv\" exists already; --force replaces it (nothing "
     "written)\n"},
    {"MissingParent",
     kGood,
     {"cat.png", "flags", "no/out"},
     {},
     1,
     "chunkveil-batch: NotFound: Could not create folder \"no/out\": " + kFolderNotFound + "\n"},
    {"OutdirIsAFile",
     kGood,
     {"cat.png", "flags", "cat.png"},
     {},
     1,
     "chunkveil-batch: AlreadyExists: Could not create folder \"cat.png\": " +
         chunkveil::os_error_text(
#ifdef _WIN32
             183
#else
             17
#endif
             ) +
         "\n"},
    {"UnknownOption",
     kGood,
     {"--frce", "cat.png", "flags", "out"},
     {},
     2,
     "chunkveil-batch: unknown option \"--frce\"\nTry 'chunkveil-batch --help'.\n"},
    {"MissingOutdir",
     kGood,
     {"cat.png", "flags"},
     {},
     2,
     "chunkveil-batch: OUTDIR is missing\nTry 'chunkveil-batch --help'.\n"},
    {"TooMany",
     kGood,
     {"cat.png", "flags", "out", "more"},
     {},
     2,
     "chunkveil-batch: too many arguments: \"more\" after OUTDIR\nTry 'chunkveil-batch "
     "--help'.\n"},
};

class BatchRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(BatchRefusal, NamesTheProblemAndWritesNothing) {
  const Refusal& r = GetParam();
  TempDir dir;
  write_file(dir.path() / "cat.png", cover_image());
  write_text(dir.path() / "flags", r.flags);
  for (const auto& [name, text] : r.before) {
    fs::create_directories((dir.path() / name).parent_path());
    write_text(dir.path() / name, text);
  }
  // Taken after the setup and before the run, so that a new OUTDIR, copy or manifest shows up as a
  // difference below.
  const std::vector<std::string> listing = dir.listing();
  const ProcessResult result = chunkveil_testing::run_process(kBatch, r.args, dir.path());
  EXPECT_EQ(result.exit_code, r.status);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, r.message);
  EXPECT_EQ(dir.listing(), listing);
  // The listing holds names, not contents; reading the files back shows that they were not
  // overwritten.
  for (const auto& [name, text] : r.before)
    EXPECT_EQ(read_file_text(dir.path() / name), text);
}

INSTANTIATE_TEST_SUITE_P(Runs, BatchRefusal, ::testing::ValuesIn(kRefusals),
                         chunkveil_testing::CaseName{});

TEST(BatchImage, WithoutHeaderIsRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  // The stream is built with a signature, so the refusal comes from the missing IHDR and not from
  // the check that NotAnImage covers.
  write_file(dir.path() / "cat.png",
             chunkveil_testing::png_stream({{"IDAT", bytes_of_text("data")}, {"IEND", {}}}));
  write_text(dir.path() / "flags", kGood);
  const ProcessResult result =
      chunkveil_testing::run_process(kBatch, {"cat.png", "flags", "out"}, dir.path());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err,
            "chunkveil-batch: A value that must be present was absent: the input's IHDR chunk\n");
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"cat.png", "flags"}));
}

#ifndef _WIN32
// The progress line: never into a pipe; on a terminal one line rewritten in place and ended once
// done. It shows after a second; the test switch makes that at once, so that the test holds
// however fast the machine.
TEST(BatchProgress, OnATerminalOnlyAndOnOneLine) {
  TempDir dir;
  ::setenv("CHUNKVEIL_PROGRESS_AFTER_MS", "0", 1);
  // The programs started below inherit the variable. The destructor removes it on every way out of
  // the test, or later tests in this process would run with it.
  struct Unset {
    ~Unset() { ::unsetenv("CHUNKVEIL_PROGRESS_AFTER_MS"); }
  } unset;
  std::vector<RawChunk> chunks = {{"IHDR", chunkveil_testing::ihdr_data()}};
  for (int i = 0; i < 12; ++i)
    chunks.push_back({"IDAT", Bytes(8192, static_cast<std::uint8_t>(i))});
  chunks.push_back({"IEND", {}});
  write_file(dir.path() / "cat.png", chunkveil_testing::png_stream(chunks));
  std::string flags;
  // 40 flags without labels: each takes its line number as its label, and 40 is the total the
  // progress line must show.
  for (int i = 1; i <= 40; ++i)
    flags += "flag{copy number " + std::to_string(i) + "}\n";
  write_text(dir.path() / "flags", flags);
  for (const auto kind :
       {chunkveil_testing::OutputKind::Terminal, chunkveil_testing::OutputKind::Pipe}) {
    const bool terminal = kind == chunkveil_testing::OutputKind::Terminal;
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    // The error stream is the one connected to the terminal or pipe, since the progress line goes
    // there. --force is needed because the second round finds the copies of the first.
    const ProcessResult result = chunkveil_testing::run_process_with_output(
        kBatch, {"--force", "cat.png", "flags", "out"}, dir.path(), kind,
        chunkveil_testing::Stream::Error);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "");
    if (!terminal) {
      EXPECT_EQ(result.err, "");
      continue;
    }
    EXPECT_TRUE(result.err.starts_with("\rWriting ")) << result.err;
    EXPECT_TRUE(result.err.ends_with(" of 40 ...\n")) << result.err;
    // A single newline, at the end, shows that the updates stayed on one line; the carriage return
    // in front of each takes the cursor back to its start.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
}
#endif

#ifndef _WIN32
// A batch whose image and one copy do not fit in memory stops with the allocation's size and
// leaves nothing behind, OUTDIR included.
TEST(BatchOutOfMemory, StopsWithTheMessageAndWritesNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: a program built with it "
                  "cannot run under an address-space limit.";
#endif
  TempDir dir;
  std::vector<RawChunk> chunks = {{"IHDR", chunkveil_testing::ihdr_data()}};
  for (int i = 0; i < 60; ++i)
    chunks.push_back({"IDAT", Bytes(std::size_t{1} << 20, static_cast<std::uint8_t>(i))});
  chunks.push_back({"IEND", {}});
  write_file(dir.path() / "cat.png", chunkveil_testing::png_stream(chunks));
  write_text(dir.path() / "flags", "red\tflag{red team}\n");
  // 100 MB of address space: the program and the 60 MiB image fit, a copy of it does not.
  chunkveil_testing::RunOptions limited;
  // The image's data alone is 60 * 1,048,576 = 62,914,560 bytes. A second buffer of that size
  // would bring the total to more than 125 MB, beyond the limit.
  limited.address_space_limit = 100'000'000;
  const ProcessResult result =
      chunkveil_testing::run_process(kBatch, {"cat.png", "flags", "out"}, dir.path(), limited);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  // The 60 MiB are the data of the chunks alone; a whole copy is larger by the length, type and
  // checksum of each chunk.
  chunkveil_testing::expect_out_of_memory_stop(result.err, "chunkveil-batch",
                                               std::size_t{60} << 20);
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"cat.png", "flags"}));
}
#endif

TEST(BatchUsage, HelpAndVersion) {
  TempDir dir;
  const ProcessResult help = chunkveil_testing::run_process(kBatch, {"--help"}, dir.path());
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: chunkveil-batch [--force] PNG FLAGS OUTDIR\n"))
      << help.out;
  // Help that was asked for is a result: it goes to standard output with status 0, while a wrong
  // command line is reported on the error output with status 2.
  EXPECT_EQ(help.err, "");
  const ProcessResult version = chunkveil_testing::run_process(kBatch, {"-V"}, dir.path());
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_TRUE(version.out.starts_with("chunkveil-batch ")) << version.out;
  EXPECT_EQ(version.err, "");
}

}  // namespace
}  // namespace chunkveil
