// The command on real files holding one chunk at the data length limit of the PNG standard
// (section 5.3: at most 2^31 - 1 bytes). Reading accepts any length that the file holds; only
// rebuilding the chunk refuses 2^31 bytes. The files are written and checked by streaming, so
// the test itself holds no chunk in memory; the command needs up to about 6 GiB.
// CTest label "large".
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/byte_order.hpp"
#include "flag/encode_flag.hpp"
#include "png/chunk/chunk_type.hpp"
#include "png/chunk/internal/crc_paths.hpp"
#include "png/png.hpp"
#include "tests/support/png_fixtures.hpp"
#include "tests/support/system/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace chunkveil {
using namespace chunkveil_testing;
namespace {

constexpr std::string_view kFlag = "flag{large}!!!";
constexpr std::string_view kInput = "large.png";
constexpr std::string_view kOutput = "encoded large.png";
constexpr std::size_t kBlock = std::size_t{1} << 20;

// The data of the large chunk: one block of pseudo-random bytes, repeated.
const std::vector<std::uint8_t>& data_block() {
  static const std::vector<std::uint8_t> block = [] {
    std::vector<std::uint8_t> bytes(kBlock);
    std::uint32_t state = 0x12345678;
    for (auto& byte : bytes) {
      state = state * 1664525u + 1013904223u;
      byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
  }();
  return block;
}

void write_bytes(std::ofstream& out, std::span<const std::uint8_t> bytes) {
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The CRCs of this file are computed with the slicing tables, in blocks: not the folding paths that
// the command runs over a whole 2 GiB chunk at once, so that the two check each other.

// Writes the signature, a header chunk, an "IDAT" chunk of `length` data bytes with a sound CRC
// and an end chunk to `path`. Returns the CRC of the "IDAT" chunk.
std::uint32_t write_image(const std::filesystem::path& path, std::size_t length) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  write_bytes(out, PNG_SIGNATURE);
  write_bytes(out, serialize({"IHDR", ihdr_data()}));

  std::array<std::uint8_t, 8> head = {0, 0, 0, 0, 'I', 'D', 'A', 'T'};
  store_be32(static_cast<std::uint32_t>(length), std::span(head).first<4>());
  write_bytes(out, head);
  std::uint32_t crc = crc_paths::slicing16(0xFFFFFFFF, std::span(head).last<4>());
  for (std::size_t left = length; left > 0;) {
    const auto part = std::span(data_block()).first(std::min(left, kBlock));
    write_bytes(out, part);
    crc = crc_paths::slicing16(crc, part);
    left -= part.size();
  }
  crc ^= 0xFFFFFFFF;
  std::array<std::uint8_t, 4> crc_field{};
  store_be32(crc, crc_field);
  write_bytes(out, crc_field);

  write_bytes(out, serialize({"IEND", {}}));
  out.close();
  EXPECT_TRUE(out) << "cannot write " << path;
  return crc;
}

// One chunk of a streamed file: its type and length, its whole bytes when it is small, and
// whether its stored CRC matches its type and data.
struct StreamedChunk {
  std::string type;
  std::uint32_t length = 0;
  std::uint32_t crc = 0;
  bool crc_sound = false;
  Bytes bytes;
};

// Reads the chunks of the PNG file at `path` one by one, holding at most one block of a large
// chunk's data. Fails the calling test on a bad signature, a cut chunk or bytes after "IEND".
std::vector<StreamedChunk> stream_chunks(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<StreamedChunk> chunks;
  std::array<std::uint8_t, 8> signature{};
  in.read(reinterpret_cast<char*>(signature.data()), 8);
  EXPECT_TRUE(in && std::equal(signature.begin(), signature.end(), PNG_SIGNATURE.begin()));
  std::vector<std::uint8_t> buffer(kBlock);
  while (in && (chunks.empty() || chunks.back().type != "IEND")) {
    std::array<std::uint8_t, 8> head{};
    if (!in.read(reinterpret_cast<char*>(head.data()), 8))
      break;
    StreamedChunk chunk;
    chunk.length = load_be32(std::span(head).first<4>());
    chunk.type.assign(head.begin() + 4, head.end());
    const bool small = chunk.length <= kBlock;
    if (small)
      chunk.bytes.assign(head.begin(), head.end());
    std::uint32_t crc = crc_paths::slicing16(0xFFFFFFFF, std::span(head).last<4>());
    for (std::size_t left = chunk.length; left > 0 && in;) {
      const std::size_t part = std::min(left, kBlock);
      in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(part));
      crc = crc_paths::slicing16(crc, std::span(buffer).first(part));
      if (small)
        chunk.bytes.insert(chunk.bytes.end(), buffer.begin(),
                           buffer.begin() + static_cast<std::ptrdiff_t>(part));
      left -= part;
    }
    std::array<std::uint8_t, 4> crc_field{};
    in.read(reinterpret_cast<char*>(crc_field.data()), 4);
    EXPECT_TRUE(in) << "chunk " << chunks.size() << " is cut short";
    chunk.crc = load_be32(crc_field);
    chunk.crc_sound = chunk.crc == (crc ^ 0xFFFFFFFF);
    if (small)
      chunk.bytes.insert(chunk.bytes.end(), crc_field.begin(), crc_field.end());
    chunks.push_back(std::move(chunk));
  }
  EXPECT_EQ(in.peek(), std::ifstream::traits_type::eof()) << "bytes after the end chunk";
  return chunks;
}

ProcessResult run_command(const TempDir& dir) {
  return run_process(CHUNKVEIL_EXE, {std::string(kInput), std::string(kFlag)}, dir.path());
}

TEST(LargeChunk, DataOf2To31BytesStopsAndWritesNothing) {
  TempDir dir;
  write_image(dir.path() / kInput, 0x80000000);
  const ProcessResult result = run_command(dir);
  expect_fatal_stop(result,
                    "InvalidData: Chunk data is too long.\nMax: 0x80000000\nLen: 0x80000000");
  EXPECT_EQ(dir.listing(), std::vector<std::string>{std::string(kInput)});
}

TEST(LargeChunk, DataOf2To31Less1BytesIsCarriedOver) {
  TempDir dir;
  const std::uint32_t idat_crc = write_image(dir.path() / kInput, 0x7FFFFFFF);
  const ProcessResult result = run_command(dir);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{std::string(kOutput), std::string(kInput)}));

  const std::vector<StreamedChunk> chunks = stream_chunks(dir.path() / kOutput);
  ASSERT_GE(chunks.size(), 3u);
  EXPECT_EQ(chunks.front().bytes, serialize({"IHDR", ihdr_data()}));
  EXPECT_EQ(chunks.back().bytes, serialize({"IEND", {}}));
  std::vector<Bytes> hidden;
  std::size_t large = 0;
  for (auto chunk = chunks.begin() + 1; chunk != chunks.end() - 1; ++chunk) {
    EXPECT_TRUE(chunk->crc_sound) << chunk->type;
    if (chunk->type == "IDAT") {
      ++large;
      EXPECT_EQ(chunk->length, 0x7FFFFFFFu);
      EXPECT_EQ(chunk->crc, idat_crc) << "the data changed on the way";
    } else {
      hidden.push_back(chunk->bytes);
    }
  }
  EXPECT_EQ(large, 1u);
  std::vector<Bytes> expected;
  for (const Chunk& chunk : encode_flag(bytes_of(kFlag)))
    expected.emplace_back(chunk.bytes().begin(), chunk.bytes().end());
  EXPECT_TRUE(std::is_permutation(hidden.begin(), hidden.end(), expected.begin(), expected.end()));
}

}  // namespace
}  // namespace chunkveil
