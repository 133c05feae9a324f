#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/utf8.hpp"
#include "flag/encode_flag.hpp"
#include "flag/hidden_chunk.hpp"
#include "flag/reveal_flag.hpp"
#include "fuzz/checks.hpp"
#include "png/chunk/chunk.hpp"
#include "png/chunk/chunk_type.hpp"
#include "png/chunk/crc.hpp"
#include "png/png.hpp"
#include "tools/reveal/deflate_walk.hpp"
#include "tools/reveal/list_chunks.hpp"
#include "tools/reveal/restore.hpp"

namespace chunkveil::fuzzing {
namespace {

using Fault = std::optional<std::string>;

Chunk sound_chunk(std::string_view type, std::span<const std::uint8_t> data) {
  auto chunk = Chunk::create(bytes_of(type), data);
  return std::move(*chunk);  // Four letters and a few bytes: never refused.
}

// The stream that chunkveil would write for `flag`: a header, the hidden chunks and an image
// data chunk in an order drawn from the flag's CRC, and an end chunk.
std::vector<std::uint8_t> puzzle_of(std::span<const std::uint8_t> flag) {
  constexpr std::uint8_t kHeader[13] = {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0};
  constexpr std::uint8_t kImage[6] = {0x78, 0x01, 0x63, 0x00, 0x00, 0x00};
  std::vector<Chunk> chunks = encode_flag(flag);
  chunks.push_back(sound_chunk("IDAT", kImage));
  std::uint32_t state = crc32(flag);
  for (std::size_t i = chunks.size() - 1; i > 0; --i) {
    state = state * 1664525u + 1013904223u;
    std::swap(chunks[i], chunks[state % (i + 1)]);
  }
  std::vector<std::uint8_t> stream(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end());
  chunks.insert(chunks.begin(), sound_chunk("IHDR", kHeader));
  chunks.push_back(sound_chunk("IEND", {}));
  for (const Chunk& chunk : chunks)
    stream.insert(stream.end(), chunk.bytes().begin(), chunk.bytes().end());
  return stream;
}

// Whatever reveal_flag gives: valid UTF-8 text, or an InvalidData error.
Fault check_revealed(const std::expected<std::string, IoError>& revealed) {
  if (!revealed) {
    if (revealed.error().kind != ErrorKind::InvalidData)
      return "reveal_flag failed with another kind than InvalidData: " + revealed.error().message;
    return std::nullopt;
  }
  const std::span<const std::uint8_t> text(reinterpret_cast<const std::uint8_t*>(revealed->data()),
                                           revealed->size());
  if (!is_valid_utf8(text))
    return "reveal_flag gave back text that is not valid UTF-8";
  return std::nullopt;
}

Fault check_round_trip(std::span<const std::uint8_t> flag) {
  if (flag.size() < kPieceDivisor)
    return std::nullopt;  // encode_flag stops the process on a flag this short.
  const std::vector<std::uint8_t> stream = puzzle_of(flag);
  const auto png = Png::parse(stream);
  if (!png)
    return "the puzzle of a flag does not parse: " + png.error().message;
  const auto revealed = reveal_flag(*png);
  if (auto fault = check_revealed(revealed))
    return fault;
  if (!is_valid_utf8(flag))
    return std::nullopt;
  if (!revealed)
    return "reveal_flag refused the puzzle of a UTF-8 flag: " + revealed.error().message;
  if (!std::equal(revealed->begin(), revealed->end(), flag.begin(), flag.end(),
                  [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
    return "reveal_flag gave back another text than the UTF-8 flag (" +
           std::to_string(revealed->size()) + " bytes for " + std::to_string(flag.size()) + ")";
  return std::nullopt;
}

// The restore with a small effort bound: a refusal, or a stream that parses, runs from IHDR to
// one final IEND, holds no hidden chunk and keeps every other walked chunk of `input` but IEND.
Fault check_restored(std::span<const std::uint8_t> input, const Png& png) {
  SearchOptions options;
  options.max_trials = 64;
  options.max_work = std::uint64_t{64} << 20;
  const auto restored = restore_png(input, options);
  if (!restored)
    return std::nullopt;
  const auto parsed = Png::parse(*restored);
  if (!parsed)
    return "the restored stream does not parse: " + parsed.error().message;
  std::vector<std::string> kept;
  ChunkIter walk = png.chunks();
  while (const auto chunk = walk.next()) {
    if (!hidden_piece(chunk->chunk_type()) && chunk->chunk_type() != "IEND")
      kept.emplace_back(chunk->bytes().begin(), chunk->bytes().end());
  }
  std::vector<std::string> restored_chunks;
  ChunkIter restored_walk = parsed->chunks();
  while (const auto chunk = restored_walk.next())
    restored_chunks.emplace_back(chunk->bytes().begin(), chunk->bytes().end());
  if (restored_chunks.empty() || restored_chunks.front().substr(4, 4) != "IHDR" ||
      restored_chunks.back().substr(4, 4) != "IEND")
    return "the restored stream does not run from IHDR to IEND";
  restored_chunks.pop_back();
  if (!std::is_permutation(kept.begin(), kept.end(), restored_chunks.begin(),
                           restored_chunks.end()))
    return "the restored stream does not hold exactly the walked chunks but the hidden ones";
  return std::nullopt;
}

// The most output the walk and zlib are compared over.
constexpr std::size_t kComparedOutput = std::size_t{1} << 20;

// The image data chunks' data, in the file's order, as one zlib stream: a look of DeflateWalk
// must take exactly what zlib's inflate takes and make the same bytes (the search drops what a
// look refuses, so a look must never refuse what zlib takes). zlib's check of the Adler-32,
// which the walk leaves to the search, is not compared.
Fault check_walk(const Png& png) {
  std::vector<std::uint8_t> stream;
  ChunkIter walk = png.chunks();
  while (const auto chunk = walk.next())
    if (chunk->chunk_type() == "IDAT")
      stream.insert(stream.end(), chunk->data().begin(), chunk->data().end());
  if (stream.empty() || stream.size() > UINT32_MAX)
    return std::nullopt;

  std::vector<std::uint8_t> inflated(kComparedOutput);
  z_stream zlib{};
  if (inflateInit(&zlib) != Z_OK)
    return std::nullopt;  // no memory: nothing to compare
  zlib.next_in = stream.data();
  zlib.avail_in = static_cast<uInt>(stream.size());
  zlib.next_out = inflated.data();
  zlib.avail_out = static_cast<uInt>(inflated.size());
  const int status = inflate(&zlib, Z_NO_FLUSH);
  const bool adler_only = status == Z_DATA_ERROR && zlib.msg != nullptr &&
                          std::string(zlib.msg) == "incorrect data check";
  const std::size_t read = stream.size() - zlib.avail_in;
  inflated.resize(inflated.size() - zlib.avail_out);
  inflateEnd(&zlib);
  if (status == Z_MEM_ERROR)
    return std::nullopt;
  const bool full = inflated.size() == kComparedOutput;

  const bool refused =
      !adler_only && (status == Z_DATA_ERROR || status == Z_NEED_DICT || status == Z_STREAM_ERROR);
  const bool ended = status == Z_STREAM_END || adler_only;
  // Where zlib ended the stream, the walk is given the stream up to its end: zlib leaves what
  // follows unread.
  const auto data = ended ? std::span<const std::uint8_t>(stream).first(read)
                          : std::span<const std::uint8_t>(stream);
  std::vector<std::uint8_t> made;
  const DeflateWalk::Look look = DeflateWalk{}.look(data, kComparedOutput, made, 0);
  if (!full && refused && !look.broken)
    return "DeflateWalk takes a stream that zlib refuses (" +
           std::string(status == Z_NEED_DICT ? "a preset dictionary" : "a data error") + ")";
  // Where zlib has not reached the stream's end, the walk may refuse earlier what zlib would
  // refuse with more data, such as a code-length code of no codes.
  if (ended && look.broken)
    return "DeflateWalk refuses a stream that zlib takes";
  const std::size_t compared = std::min(made.size(), inflated.size());
  if (!std::equal(made.begin(), made.begin() + static_cast<std::ptrdiff_t>(compared),
                  inflated.begin()))
    return "DeflateWalk makes other bytes than zlib inflates";
  if (!full && !look.broken && made.size() != inflated.size())
    return "DeflateWalk makes " + std::to_string(made.size()) + " bytes where zlib inflates " +
           std::to_string(inflated.size());
  return std::nullopt;
}

Fault check_puzzle(std::span<const std::uint8_t> input) {
  const auto listing = list_chunks(input);
  if (listing.has_value() != check_signature(input).has_value())
    return "list_chunks disagrees with check_signature";
  if (listing) {
    std::size_t walked = 0;
    std::size_t read = PNG_SIGNATURE.size();
    ChunkIter walk(input.subspan(PNG_SIGNATURE.size()));
    while (const auto chunk = walk.next()) {
      ++walked;
      read += chunk->bytes().size();
    }
    // One line per walked chunk, and one more when the walk left bytes unread.
    const std::size_t lines = walked + (read < input.size() ? 1 : 0);
    if (static_cast<std::size_t>(std::count(listing->begin(), listing->end(), '\n')) != lines)
      return "list_chunks does not give one line per walked chunk and one for the bytes left";
  }

  const auto png = Png::parse(input);
  if (!png)
    return std::nullopt;
  if (auto fault = check_revealed(reveal_flag(*png)))
    return fault;
  if (auto fault = check_walk(*png))
    return fault;
  return check_restored(input, *png);
}

}  // namespace

std::optional<std::string> check_reveal(std::span<const std::uint8_t> input) {
  if (auto fault = check_round_trip(input))
    return fault;
  return check_puzzle(input);
}

}  // namespace chunkveil::fuzzing
