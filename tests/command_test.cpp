// End-to-end tests of `chunkveil PNG FLAG`: the real executable, run in a fresh folder, on sound
// images (damaged ones: damaged_file_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_order.hpp"
#include "tests/support/corpus.hpp"
#include "tests/support/files.hpp"
#include "tests/support/output_checker.hpp"
#include "tests/support/png_fixtures.hpp"
#include "tests/support/system/os_errors.hpp"
#include "tests/support/system/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace chunkveil {
namespace {

using chunkveil_testing::Bytes;
using chunkveil_testing::bytes_of_text;
using chunkveil_testing::expect_encoded;
using chunkveil_testing::expect_fatal_stop;
using chunkveil_testing::expect_silent_success;
using chunkveil_testing::ProcessResult;
using chunkveil_testing::RawChunk;
using chunkveil_testing::read_strictly;
using chunkveil_testing::Record;
using chunkveil_testing::Records;
using chunkveil_testing::records;
using chunkveil_testing::TempDir;
namespace fs = std::filesystem;

using Names = std::vector<std::string>;

ProcessResult run_command(const std::vector<std::string>& args, const fs::path& cwd) {
  return chunkveil_testing::run_process(CHUNKVEIL_EXE, args, cwd);
}

// ---- Small hand-made images --------------------------------------------------------------------

const RawChunk kHeader{"IHDR", chunkveil_testing::ihdr_data()};
// The two data chunks differ in length, 4 and 6 bytes; EveryRunDrawsItsOwnOrderOfAllChunks tells
// them apart by that, as IDAT4 and IDAT6.
const RawChunk kData1{"IDAT", {0x78, 0x01, 0x63, 0xA8}};
const RawChunk kData2{"IDAT", {0x07, 0x00, 0x00, 0x81, 0x00, 0x80}};
// The explicit length of 15 (7 + 1 + 7) carries the NUL between keyword and text; a view made from
// the literal alone would end at it.
const RawChunk kText{"tEXt", bytes_of_text(std::string_view("Comment\0fixture", 15))};
const RawChunk kEnd{"IEND", {}};

// ---- Failures ----------------------------------------------------------------------------------

struct FailureCase {
  std::string name;
  std::vector<std::string> args;
  std::string message;
  std::map<std::string, Bytes> files;  // written into the folder before the run
  // Has a default, like the note, so that a row can leave it out.
  Names folders = {};                  // made in the folder before the run
  std::string note = {};               // the note after the message; empty: none
};

std::vector<FailureCase> failure_cases() {
  using Files = std::map<std::string, Bytes>;
  const Files cat = {{"cat.png", chunkveil_testing::small_png()}};
  const Files none;
  const std::string short_flag = "chunk size must be non-zero";
  // Counts bytes, not characters: three times U+00E9 is 3 * 2 = 6 bytes, one short of the limit.
  const auto flag_of = [](int bytes) {
    return "a flag needs at least 7 bytes (of UTF-8); this one has " + std::to_string(bytes);
  };
  const std::string usage = "usage: chunkveil PNG FLAG (chunkveil --help tells more)";
  // The rows pin down the order of the checks as well as the messages. A lone C3 byte is both too
  // short and not UTF-8 and must be reported as the latter; a path that is not UTF-8 is reported
  // as such even when the flag is missing as well. Rows that expect no note leave the last field
  // out.
  return {
      {"no arguments", {}, "PNG path is missing. User must supply a png to encode", cat, {}, usage},
      {"path only", {"cat.png"}, "Flag is required.", cat, {}, usage},
      {"empty flag", {"cat.png", ""}, short_flag, cat, {}, flag_of(0)},
      {"1-byte flag", {"cat.png", "a"}, short_flag, cat, {}, flag_of(1)},
      {"2-byte flag", {"cat.png", "ab"}, short_flag, cat, {}, flag_of(2)},
      {"3-byte flag", {"cat.png", "abc"}, short_flag, cat, {}, flag_of(3)},
      {"4-byte flag", {"cat.png", "abcd"}, short_flag, cat, {}, flag_of(4)},
      {"5-byte flag", {"cat.png", "abcde"}, short_flag, cat, {}, flag_of(5)},
      {"6-byte flag", {"cat.png", "abcdef"}, short_flag, cat, {}, flag_of(6)},
      {"three 2-byte characters",
       {"cat.png", "\u00e9\u00e9\u00e9"},
       short_flag,
       cat,
       {},
       flag_of(6)},
      // The flag is encoded before the file is opened.
      {"empty flag, missing file", {"missing.png", ""}, short_flag, none, {}, flag_of(0)},
      {"6-byte flag, missing file", {"missing.png", "abcdef"}, short_flag, none, {}, flag_of(6)},
      // Each argument is checked when it is taken, before anything is done with it.
      {"flag not UTF-8",
       {"cat.png", "flag \xff\xfe bytes"},
       "InvalidData: Argument 2 is not valid Unicode",
       cat},
      {"short flag not UTF-8",
       {"cat.png", "\xc3"},
       "InvalidData: Argument 2 is not valid Unicode",
       cat},
      {"flag holding a surrogate",
       {"cat.png",
        "flag\xed\xa0\x80"
        "flag"},
       "InvalidData: Argument 2 is not valid Unicode",
       cat},
      {"path not UTF-8",
       {"c\xe0t.png", "a good flag"},
       "InvalidData: Argument 1 is not valid Unicode",
       none},
      {"path not UTF-8, no flag",
       {"c\xe0t.png"},
       "InvalidData: Argument 1 is not valid Unicode",
       none},
      {"missing file",
       {"missing.png", "a good flag"},
       "NotFound: Could not read \"missing.png\": " +
           chunkveil_testing::os_error_text(chunkveil_testing::FileFailure::FileNotFound),
       none},
      {"folder as input",
       {"pics.png", "a good flag"},
       "IsADirectory: Could not read \"pics.png\": " +
           chunkveil_testing::os_error_text(chunkveil_testing::FileFailure::IsADirectory),
       none,
       {"pics.png"}},
      // The temporary output is written in full; the final rename fails and it is removed.
      {"folder in the output's place",
       {"cat.png", "a good flag"},
       "IsADirectory: Could not write \"encoded cat.png\": " +
           chunkveil_testing::os_error_text(chunkveil_testing::FileFailure::IsADirectory),
       cat,
       {"encoded cat.png"}},
      // A failure in the input's content names the input in the note.
      {"not a PNG",
       {"photo.jpg.png", "a good flag"},
       "InvalidData: Buffer does not start with a valid PNG signature",
       {{"photo.jpg.png", bytes_of_text("\xFF\xD8\xFF\xE0 a JPEG's first bytes")}},
       {},
       "the input file is \"photo.jpg.png\""},
      {"no IHDR chunk",
       {"cat.png", "a good flag"},
       "A value that must be present was absent: the input's IHDR chunk",
       {{"cat.png", chunkveil_testing::png_stream({kData1, kEnd})}},
       {},
       "the input file is \"cat.png\""},
  };
}

TEST(CommandFailure, StopsWithTheMessageAndLeavesNoFile) {
  for (const FailureCase& c : failure_cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [name, content] : c.files)
      chunkveil_testing::write_file(dir.path() / name, content);
    for (const std::string& folder : c.folders)
      fs::create_directory(dir.path() / folder);
    // Taken after the setup and before the run: neither an output nor a temporary file may be
    // added, and no input may vanish.
    const Names before = dir.listing();

    expect_fatal_stop(run_command(c.args, dir.path()), c.message, c.note);
    EXPECT_EQ(dir.listing(), before);
    // The listing compares names; the contents show that the input was not changed in place.
    for (const auto& [name, content] : c.files)
      EXPECT_EQ(chunkveil_testing::read_file_bytes(dir.path() / name), content) << name;
  }
}

// The README shows the diagnostic of a short flag as an example: its message must be the real
// one. (The line and column of the stop change with every edit of src/main.cpp, so only the
// head's start and the message are compared.)
TEST(CommandFailure, TheReadmesExampleIsTheRealDiagnostic) {
  const std::string readme = chunkveil_testing::read_file_text(CHUNKVEIL_README);
  // The README indents the example by four spaces. They are part of the search text and are taken
  // off again before the head is compared with the real output.
  const std::string head = "    chunkveil: thread 'main' stopped at src/main.cpp:";
  const std::size_t start = readme.find(head);
  ASSERT_NE(start, std::string::npos)
      << "README.md: no example diagnostic starting with \"" << head << "\"";
  const std::size_t first_end = readme.find('\n', start);
  const std::size_t second_end = readme.find('\n', first_end + 1);
  ASSERT_NE(second_end, std::string::npos);
  // The message is the second line. The 5 skips the newline and the four spaces: with line ends at
  // 100 and 130 it starts at 105 and has 130 - 100 - 5 = 25 characters.
  const std::string message = readme.substr(first_end + 5, second_end - first_end - 5);

  TempDir dir;
  chunkveil_testing::write_file(dir.path() / "cat.png", chunkveil_testing::small_png());
  // The flag has five bytes, two below the limit, so the run stops with the message of a short
  // flag.
  const ProcessResult result = run_command({"cat.png", "short"}, dir.path());
  EXPECT_EQ(result.exit_code, 101);
  EXPECT_TRUE(result.err.starts_with(head.substr(4))) << result.err;
  // In the real output the second line begins right after the newline, without indentation.
  const std::size_t message_start = result.err.find('\n') + 1;
  EXPECT_EQ(result.err.substr(message_start, result.err.find('\n', message_start) - message_start),
            message)
      << "update the example in README.md (section Failures) to the message of a short flag";
}

// ---- Success -----------------------------------------------------------------------------------

struct SuccessCase {
  std::string name;
  Bytes input;
  Records walked;  // the chunks the command reads from `input`, in stream order
  std::string flag;
};

std::vector<SuccessCase> success_cases() {
  // A chunk may have no data: its length is 0, and it must still be carried over.
  const RawChunk empty_data{"IDAT", {}};
  const std::string long_flag(5000, 'x');
  // The first flag has exactly 7 bytes, the fewest a flag may have, and its image has nothing
  // between header and end, so the hidden chunks are all there is to shuffle. The flag of four
  // accented letters passes with 8 bytes although it has fewer than 7 characters. The mixed one
  // has characters of 1, 2, 3 and 4 bytes, 20 bytes in all.
  return {
      {"header and end only", chunkveil_testing::png_stream({kHeader, kEnd}),
       records({kHeader, kEnd}), "seven!!"},
      {"several image data chunks", chunkveil_testing::small_png(),
       records({kHeader, kData1, kData2, kText, kEnd}), "thirteen-byte"},
      {"empty data chunk",
       chunkveil_testing::png_stream({kHeader, empty_data, kData1, kData2, kEnd}),
       records({kHeader, empty_data, kData1, kData2, kEnd}), "The flag is hidden right here"},
      {"multi-byte flag", chunkveil_testing::small_png(),
       records({kHeader, kData1, kData2, kText, kEnd}), "\u00e9\u00e8\u00ea\u00eb"},
      {"flag of mixed characters", chunkveil_testing::small_png(),
       records({kHeader, kData1, kData2, kText, kEnd}), "caf\u00e9 \u20ac5 \U0001F600 done"},
      {"long flag", chunkveil_testing::small_png(), records({kHeader, kData1, kData2, kText, kEnd}),
       long_flag},
  };
}

TEST(CommandSuccess, HandMadeImages) {
  for (const SuccessCase& c : success_cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    chunkveil_testing::write_file(dir.path() / "cat.png", c.input);
    expect_silent_success(run_command({"cat.png", c.flag}, dir.path()));
    // Exactly one new file: a temporary file left behind would show here.
    EXPECT_EQ(dir.listing(), (Names{"cat.png", "encoded cat.png"}));
    EXPECT_EQ(chunkveil_testing::read_file_bytes(dir.path() / "cat.png"), c.input);
    expect_encoded(c.walked, chunkveil_testing::read_file_bytes(dir.path() / "encoded cat.png"),
                   c.flag);
  }
}

// Runs the command on a copy of the well-formed image at `image` and checks its output.
void expect_image_encodes(const fs::path& image, std::string_view flag) {
  const Bytes input = chunkveil_testing::read_file_bytes(image);
  const auto walked = read_strictly(input);
  // An empty result must not be dereferenced below. ASSERT leaves this function alone, so
  // EveryCorpusImage goes on with its next image.
  ASSERT_TRUE(walked.has_value());
  TempDir dir;
  // The command writes beside its input, so it is given a copy: the folder the image comes from
  // stays unchanged.
  chunkveil_testing::write_file(dir.path() / image.filename(), input);
  expect_silent_success(run_command({image.filename().string(), std::string(flag)}, dir.path()));
  const fs::path output = dir.path() / ("encoded " + image.filename().string());
  expect_encoded(*walked, chunkveil_testing::read_file_bytes(output), flag);
}

TEST(CommandSuccess, EveryCorpusImage) {
  CORPUS_OR_SKIP();
  const auto images = chunkveil_testing::corpus_images();
  // An empty list would let the loop pass without having checked anything.
  ASSERT_FALSE(images.empty());
  for (const fs::path& image : images) {
    SCOPED_TRACE(image.string());
    expect_image_encodes(image, "corpus flag: every image carries it");
  }
}

TEST(CommandSuccess, TheProjectsSampleImage) {
  expect_image_encodes(CHUNKVEIL_SAMPLE, "The flag is hidden right here");
}

TEST(CommandSuccess, ArgumentsAfterTheFlagAreIgnored) {
  TempDir dir;
  chunkveil_testing::write_file(dir.path() / "cat.png", chunkveil_testing::small_png());
  // The extra arguments would matter in an earlier place: bytes that are not UTF-8, an empty
  // string and an option. Silent success shows that none of them is checked or acted on.
  expect_silent_success(
      run_command({"cat.png", "a good flag", "\xff\xfe not UTF-8", "", "--help"}, dir.path()));
  expect_encoded(records({kHeader, kData1, kData2, kText, kEnd}),
                 chunkveil_testing::read_file_bytes(dir.path() / "encoded cat.png"), "a good flag");
}

TEST(CommandSuccess, EveryRunDrawsItsOwnOrderOfAllChunks) {
  // 7 hidden chunks and 3 image chunks, shuffled uniformly, over 200 runs:
  //   - each run puts the tEXt chunk before the 6-byte IDAT chunk (the reverse of the image's own
  //     order) with probability 1/2, so no such run happens by chance with probability 2^-200;
  //   - each of the 10 chunks lands first after IHDR with probability 1/10 in a run, so some
  //     chunk never does with probability at most 10 * 0.9^200, below 1e-8.
  // Identical orders in every run are far less likely still.
  TempDir dir;
  chunkveil_testing::write_file(dir.path() / "cat.png", chunkveil_testing::small_png());
  std::set<std::vector<std::string>> orders;
  std::set<std::string> first_after_header;
  bool text_before_data = false;
  for (int run = 0; run < 200; ++run) {
    // SEVENxx has 7 bytes and gives the 7 hidden chunks qoVa to qoVg. Each run starts from the
    // same cat.png and replaces the output of the run before.
    expect_silent_success(run_command({"cat.png", "SEVENxx"}, dir.path()));
    const auto chunks =
        read_strictly(chunkveil_testing::read_file_bytes(dir.path() / "encoded cat.png"));
    ASSERT_TRUE(chunks.has_value());
    std::vector<std::string> order;
    // IDAT chunks get their length appended, as in IDAT4, because the two would otherwise look
    // alike and a swap of them would go unseen.
    for (const Record& r : *chunks)
      order.push_back(r.type + (r.type == "IDAT" ? std::to_string(r.data.size()) : ""));
    // One run in which tEXt comes first is enough; the variable stays true from then on.
    text_before_data |= std::find(order.begin(), order.end(), "tEXt") <
                        std::find(order.begin(), order.end(), "IDAT6");
    // Reading order[1] below needs a second chunk.
    ASSERT_GE(order.size(), 2u);
    first_after_header.insert(order[1]);
    orders.insert(order);
  }
  EXPECT_GT(orders.size(), 1u);
  EXPECT_TRUE(text_before_data);
  // The exact set of 10 names checks two things: each of these chunks has come right after the
  // first one in some run, and neither IHDR nor IEND has ever been drawn into that position.
  EXPECT_EQ(first_after_header, (std::set<std::string>{"IDAT4", "IDAT6", "tEXt", "qoVa", "qoVb",
                                                       "qoVc", "qoVd", "qoVe", "qoVf", "qoVg"}));
}

// ---- The output's name and place ---------------------------------------------------------------

TEST(CommandOutput, LandsBesideTheInputInASubfolder) {
  TempDir dir;
  fs::create_directory(dir.path() / "imgs");
  chunkveil_testing::write_file(dir.path() / "imgs" / "cat.png", chunkveil_testing::small_png());
  // The prefix goes before the file name and not before the whole path, so the output stays in the
  // folder imgs.
  expect_silent_success(run_command({"imgs/cat.png", "a good flag"}, dir.path()));
  EXPECT_EQ(dir.listing(), (Names{"imgs", "imgs/cat.png", "imgs/encoded cat.png"}));
  expect_encoded(records({kHeader, kData1, kData2, kText, kEnd}),
                 chunkveil_testing::read_file_bytes(dir.path() / "imgs" / "encoded cat.png"),
                 "a good flag");
}

TEST(CommandOutput, AbsolutePathWritesBesideTheInputNotInTheWorkingFolder) {
  TempDir images;
  TempDir elsewhere;
  const fs::path input = images.path() / "cat.png";
  chunkveil_testing::write_file(input, chunkveil_testing::small_png());
  expect_silent_success(run_command({input.string(), "a good flag"}, elsewhere.path()));
  EXPECT_EQ(images.listing(), (Names{"cat.png", "encoded cat.png"}));
  // The working folder plays no part when the path is absolute; a file left in it would show here.
  EXPECT_TRUE(elsewhere.listing().empty());
}

#ifndef _WIN32
TEST(CommandOutput, RunFromARemovedWorkingFolderWritesBesideTheInput) {
  // The working folder takes no file, even for root: the temporary file must not go there.
  TempDir images;
  TempDir parent;
  const fs::path input = images.path() / "cat.png";
  chunkveil_testing::write_file(input, chunkveil_testing::small_png());
  fs::create_directory(parent.path() / "gone");
  // The shell enters gone, removes it while standing in it, and then becomes the command through
  // exec, so the status and output are the command's own. The first argument after the script is
  // $0, hence the program; $1 and $2 are the path and the flag. The && chain stops at the first
  // failure, so the command does not start if the folder could not be removed.
  expect_silent_success(chunkveil_testing::run_process(
      "/bin/sh",
      {"-c", "cd gone && rmdir \"$PWD\" && exec \"$0\" \"$1\" \"$2\"", CHUNKVEIL_EXE,
       input.string(), "a good flag"},
      parent.path()));
  EXPECT_EQ(images.listing(), (Names{"cat.png", "encoded cat.png"}));
  // An empty parent shows that gone was really removed and that nothing was put back in its place.
  EXPECT_TRUE(parent.listing().empty());
  expect_encoded(records({kHeader, kData1, kData2, kText, kEnd}),
                 chunkveil_testing::read_file_bytes(images.path() / "encoded cat.png"),
                 "a good flag");
}
#endif

TEST(CommandOutput, ExistingOutputIsReplacedWhole) {
  TempDir dir;
  chunkveil_testing::write_file(dir.path() / "cat.png", chunkveil_testing::small_png());
  // Far longer than the new output: if the old file were overwritten without being cut, bytes of
  // 0x55 would remain behind the last chunk.
  chunkveil_testing::write_file(dir.path() / "encoded cat.png", Bytes(100'000, 0x55));
  expect_silent_success(run_command({"cat.png", "a good flag"}, dir.path()));
  EXPECT_EQ(dir.listing(), (Names{"cat.png", "encoded cat.png"}));
  expect_encoded(records({kHeader, kData1, kData2, kText, kEnd}),
                 chunkveil_testing::read_file_bytes(dir.path() / "encoded cat.png"), "a good flag");
}

TEST(CommandOutput, EncodingTheOutputAgainKeepsTheFirstHiddenChunks) {
  TempDir dir;
  chunkveil_testing::write_file(dir.path() / "cat.png", chunkveil_testing::small_png());
  expect_silent_success(run_command({"cat.png", "first flag"}, dir.path()));
  expect_silent_success(run_command({"encoded cat.png", "the second flag"}, dir.path()));
  // The prefix is added again, so the second run leaves its own input in place.
  EXPECT_EQ(dir.listing(), (Names{"cat.png", "encoded cat.png", "encoded encoded cat.png"}));

  const auto first =
      read_strictly(chunkveil_testing::read_file_bytes(dir.path() / "encoded cat.png"));
  ASSERT_TRUE(first.has_value());
  const Bytes second = chunkveil_testing::read_file_bytes(dir.path() / "encoded encoded cat.png");
  // For the second run the first output is a plain image: its hidden chunks count as image chunks
  // and must be carried over with the rest.
  expect_encoded(*first, second, "the second flag");

  // "first flag" (10 bytes) makes qoVa..qoVj, "the second flag" (15 bytes) qoVa..qoVh.
  const auto chunks = read_strictly(second);
  ASSERT_TRUE(chunks.has_value());
  // The lookups below create a type that never occurred with a count of 0, so a missing chunk
  // fails the comparison just as a wrong count does.
  std::map<std::string, int> count;
  for (const Record& r : *chunks)
    ++count[r.type];
  // qoVa and qoVh belong to both flags and so occur twice; qoVj lies beyond qoVh, the last chunk
  // of the second flag, and comes from the first alone. One IHDR and one IEND show that the second
  // run added no header or end of its own.
  EXPECT_EQ(count["qoVa"], 2);
  EXPECT_EQ(count["qoVh"], 2);
  EXPECT_EQ(count["qoVj"], 1);
  EXPECT_EQ(count["IHDR"], 1);
  EXPECT_EQ(count["IEND"], 1);
}

}  // namespace
}  // namespace chunkveil
