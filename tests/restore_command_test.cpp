#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/corpus.hpp"
#include "tests/support/expect_error.hpp"
#include "tests/support/files.hpp"
#include "tests/support/made_image.hpp"
#include "tests/support/output_checker.hpp"
#include "tests/support/png_fixtures.hpp"
#include "tests/support/system/process.hpp"
#include "tests/support/system/programs.hpp"
#include "tests/support/temp_dir.hpp"

// End-to-end: images shuffled by the real chunkveil command and put back in order by the real
// chunkveil-reveal --restore.
namespace chunkveil {
namespace {

using chunkveil_testing::Bytes;
using chunkveil_testing::kCommand;
using chunkveil_testing::kReveal;
using chunkveil_testing::ProcessResult;
using chunkveil_testing::Record;
using chunkveil_testing::Records;
using chunkveil_testing::TempDir;

#ifdef CHUNKVEIL_PNGCHECK
// Whether Debian's pngcheck accepts `file`.
bool pngcheck_accepts(const std::filesystem::path& file) {
  return chunkveil_testing::run_process(CHUNKVEIL_PNGCHECK, {"-q", file.string()},
                                        file.parent_path())
             .exit_code == 0;
}
#endif

// Shuffles `image` with a flag (the command, in `dir`), restores it, and checks the result: its
// image data inflates to the original's, its chunks are the original's (but IEND, of which there
// is one at the end), every IDAT chunk in its place; where the original's chunks stood in the
// order the restore chooses, the files are equal byte for byte; and pngcheck accepts it wherever
// it accepts the original. True when the files are equal.
bool expect_restored(const std::filesystem::path& dir, const std::filesystem::path& image) {
  // Written afresh rather than copied: a copy keeps the corpus files' read-only mode, and on
  // Windows libstdc++ cannot overwrite a copy on the same drive (it compares inode numbers, 0
  // there).
  chunkveil_testing::write_file(dir / "in.png", chunkveil_testing::read_file_bytes(image));
  std::filesystem::remove(dir / "out.png");
  const ProcessResult hidden =
      chunkveil_testing::run_process(kCommand, {"in.png", "flag{restored}"}, dir);
  EXPECT_EQ(hidden.exit_code, 0) << hidden.err;
  const ProcessResult restored =
      chunkveil_testing::run_process(kReveal, {"--restore", "encoded in.png", "out.png"}, dir);
  EXPECT_EQ(restored.exit_code, 0) << restored.err;
  EXPECT_EQ(restored.out, "");
  EXPECT_EQ(restored.err, "");
  if (hidden.exit_code != 0 || restored.exit_code != 0)
    return false;

  const Bytes original = chunkveil_testing::read_file_bytes(dir / "in.png");
  const Bytes result = chunkveil_testing::read_file_bytes(dir / "out.png");
  EXPECT_EQ(chunkveil_testing::inflated_image_data(result),
            chunkveil_testing::inflated_image_data(original));
  // Read by the tests' own reader, which also requires IEND last and nothing after it.
  const auto before = chunkveil_testing::read_strictly(original);
  const auto after = chunkveil_testing::read_strictly(result);
  if (!before || !after)
    return false;
  Records kept_before, kept_after, image_data_before, image_data_after;
  for (const auto& [read, kept, image_data] : {std::tie(*before, kept_before, image_data_before),
                                               std::tie(*after, kept_after, image_data_after)})
    for (const Record& chunk : read)
      if (chunk.type != "IEND")
        (chunk.type == "IDAT" ? image_data : kept).push_back(chunk);
  EXPECT_EQ(image_data_after, image_data_before);
  std::ranges::sort(kept_before);
  std::ranges::sort(kept_after);
  EXPECT_EQ(kept_after, kept_before);
#ifdef CHUNKVEIL_PNGCHECK
  if (pngcheck_accepts(dir / "in.png")) {
    EXPECT_TRUE(pngcheck_accepts(dir / "out.png"));
  }
#endif
  if (*after != *before)
    return false;
  // The original's chunks stood in the restore's order: the files are one.
  EXPECT_EQ(result, original);
  return true;
}

// The project's own images: made ones (interlaced, palette with tRNS and bKGD, hundreds of
// chunks), each in the restore's order already; the tests' smallest image, whose tEXt chunk after
// the image data moves before it; and the sample, whose two tEXt chunks keep the order the
// shuffle gave them (so it comes back equal or not).
TEST(RestoreCommand, OwnImagesComeBack) {
  TempDir dir;
  struct Own {
    std::filesystem::path path;
    std::optional<bool> equal;  // whether it comes back byte for byte; nothing: either
  };
  std::vector<Own> images = {{CHUNKVEIL_SAMPLE, std::nullopt}, {dir.path() / "small.png", false}};
  chunkveil_testing::write_file(images.back().path, chunkveil_testing::small_png());
  for (const chunkveil_testing::MadeImage& made :
       {chunkveil_testing::MadeImage{"interlaced_rgba16", 33, 17, 16, 6, 1, 64, 0},
        chunkveil_testing::MadeImage{"palette", 50, 40, 4, 3, 0, 50, 0, true},
        chunkveil_testing::MadeImage{"hundreds_of_chunks", 160, 120, 8, 2, 0, 100, 0}}) {
    images.push_back({dir.path() / (made.name + ".png"), true});
    chunkveil_testing::write_file(
        images.back().path,
        chunkveil_testing::png_stream_of_serialized(chunkveil_testing::make_image(made).chunks));
  }
  for (const Own& image : images) {
    SCOPED_TRACE(image.path.filename().string());
    const bool equal = expect_restored(dir.path(), image.path);
    if (image.equal) {
      EXPECT_EQ(equal, *image.equal);
    }
  }
}

// Every corpus image.
TEST(RestoreCommand, EveryCorpusImageComesBack) {
  CORPUS_OR_SKIP();
  TempDir dir;
  std::size_t equal_files = 0, images = 0;
  for (const auto& image : chunkveil_testing::corpus_images()) {
    SCOPED_TRACE(image.filename().string());
    if (expect_restored(dir.path(), image))
      ++equal_files;
    ++images;
  }
  // Most corpus images already stand in the restore's order (the PNG standard's, libpng's
  // order within it).
  EXPECT_GT(equal_files * 2, images) << equal_files << " of " << images << " equal";
}

// Files that cannot be restored: the exact message, exit status 1 and no OUT.
TEST(RestoreCommand, RefusalsWriteNoOutput) {
  TempDir dir;
  const Bytes header =
      chunkveil_testing::bytes_of_text(std::string_view("\0\0\0\x04\0\0\0\x04\x08\0\0\0\0", 13));
  struct Refusal {
    std::string name;
    Bytes file;
    std::string message;
  };
  const Refusal refusals[] = {
      {"no_png", chunkveil_testing::bytes_of_text("not a PNG image"),
       "InvalidData: Buffer does not start with a valid PNG signature\n"},
      {"no_header", chunkveil_testing::png_stream({{"IDAT", {0x78, 0x01}}, {"IEND", {}}}),
       "InvalidData: The file has no IHDR chunk\n"},
      {"damaged_image_data",
       chunkveil_testing::png_stream(
           {{"IHDR", header}, {"IDAT", {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0x00}}, {"IEND", {}}}),
       "InvalidData: The IDAT chunks decode in no order: the image data is damaged or "
       "incomplete\n"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    chunkveil_testing::write_file(dir.path() / "in.png", refusal.file);
    const ProcessResult result =
        chunkveil_testing::run_process(kReveal, {"--restore", "in.png", "out.png"}, dir.path());
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "chunkveil-reveal: \"in.png\": " + refusal.message);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.png"));
  }
}

#ifndef _WIN32
// Out of memory during a restore: the reveal's usual failure, with the size asked for, and no OUT.
// A 64 MiB image in stored deflate blocks is read and searched within 120 MB of address space,
// but its restored copy does not fit beside it.
TEST(RestoreCommand, OutOfMemoryEndsWithItsMessageAndNoOutput) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: a program built with it "
                  "cannot run under an address-space limit.";
#endif
  constexpr std::uint32_t kWidth = 8191, kHeight = 8192;
  Bytes header(13, 0);
  for (int i = 0; i < 4; ++i) {
    header[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(kWidth >> (24 - 8 * i));
    header[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(kHeight >> (24 - 8 * i));
  }
  header[8] = 8;
  Bytes rows(std::size_t{kWidth + 1} * kHeight, 0x33);
  for (std::size_t at = 0; at < rows.size(); at += kWidth + 1)
    rows[at] = 0;
  uLongf size = compressBound(static_cast<uLong>(rows.size()));
  Bytes stream(size);
  ASSERT_EQ(compress2(stream.data(), &size, rows.data(), static_cast<uLong>(rows.size()), 0), Z_OK);
  stream.resize(size);
  TempDir dir;
  chunkveil_testing::write_file(
      dir.path() / "in.png",
      chunkveil_testing::png_stream({{"IHDR", header}, {"IDAT", stream}, {"IEND", {}}}));
  chunkveil_testing::RunOptions limited;
  limited.address_space_limit = 120'000'000;
  const ProcessResult result = chunkveil_testing::run_process(
      kReveal, {"--restore", "in.png", "out.png"}, dir.path(), limited);
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_EQ(result.out, "");
  chunkveil_testing::expect_out_of_memory_stop(result.err, "chunkveil-reveal",
                                               std::size_t{32} << 20);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.png"));
}
#endif

}  // namespace
}  // namespace chunkveil
