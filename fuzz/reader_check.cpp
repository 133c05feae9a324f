/*
 * Checks the PNG reader and builder against a second chunk walk written with plain indices.
 * check_reader builds the model once from the bytes after the signature, and every later step
 * compares with it: the bare walk, the outcome of Png::parse, the parsed walk, the chunk lookup
 * and the rebuild. The order matters, because the rebuild pairs walked chunks with model entries
 * by position, which holds only once the walks have been found equal. Chunks are mostly compared
 * by address, so a view of equal bytes elsewhere counts as a fault.
 */
#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/byte_order.hpp"
#include "common/text.hpp"
#include "fuzz/checks.hpp"
#include "png/builder.hpp"
#include "png/chunk/chunk.hpp"
#include "png/chunk/chunk_type.hpp"
#include "png/chunk/crc.hpp"
#include "png/png.hpp"

namespace chunkveil::fuzzing {
namespace {

using Bytes = std::span<const std::uint8_t>;
using Fault = std::optional<std::string>;

// The end chunk that PngBuilder closes every stream with (PNG standard, section 11.2.5).
constexpr std::array<std::uint8_t, 12> kEndChunk = {0x00, 0x00, 0x00, 0x00, 0x49, 0x45,
                                                    0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// One chunk as the model finds it: where it starts in the walked bytes and its data length.
struct ModelChunk {
  // Counted from the first byte after the signature and pointing at the chunk's length field.
  std::size_t offset;
  // Data bytes only; the whole chunk takes 12 more, for length, type and CRC.
  std::size_t length;
};

// The chunk walk written with plain indices instead of the cursor: the chunks that follow one
// another from the start of `stream`, ending after "IEND", before a type that is not four ASCII
// letters, or before a chunk that the remaining bytes cannot hold.
std::vector<ModelChunk> model_walk(Bytes stream) {
  std::vector<ModelChunk> chunks;
  std::size_t pos = 0;
  // pos never passes the end of the stream, so the unsigned subtraction cannot wrap.
  while (stream.size() - pos >= 8) {
    const auto type = stream.subspan(pos + 4, 4);
    if (!std::all_of(type.begin(), type.end(), is_ascii_letter))
      break;
    const std::size_t length = load_be32(stream.subspan(pos).first<4>());
    const std::size_t after_head = stream.size() - pos - 8;
    // Subtracts instead of adding to length, which comes from the input and could overflow a sum.
    // With 20 bytes left, after_head is 12: a length of 8 leaves exactly the 4 CRC bytes, while 9
    // leaves 3 and ends the walk.
    if (length > after_head || after_head - length < 4)
      break;
    chunks.push_back({pos, length});
    pos += 12 + length;
    // Tested after the push, so the end chunk belongs to the model and whatever follows it does
    // not.
    if (type_equals(type, "IEND"))
      break;
  }
  return chunks;
}

// Needs the same stream that model_walk ran over, since that walk is what proved the range to lie
// inside it.
Bytes whole(Bytes stream, const ModelChunk& chunk) {
  return stream.subspan(chunk.offset, chunk.length + 12);
}

std::string_view type_text(Bytes chunk) {
  return {reinterpret_cast<const char*>(chunk.data() + 4), 4};
}

std::uint32_t stored_crc(Bytes chunk) {
  return load_be32(chunk.last<4>());
}

// Covers type and data, leaving out the 4 length bytes in front and the 4 CRC bytes behind: 17
// bytes of a 25-byte header chunk.
std::uint32_t computed_crc(Bytes chunk) {
  return crc32(chunk.subspan(4, chunk.size() - 8));
}

// Passing both ends makes spans of different sizes unequal instead of reading past the shorter
// one.
bool same_bytes(Bytes a, Bytes b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::string describe_chunk(std::size_t number, std::string_view what) {
  return "chunk #" + std::to_string(number) + ": " + std::string(what);
}

// A walk over `stream` must yield exactly the model's chunks, as views into `stream`.
Fault check_walk(ChunkIter walk, Bytes stream, const std::vector<ModelChunk>& model) {
  for (std::size_t i = 0; i < model.size(); ++i) {
    const auto ref = walk.next();
    if (!ref)
      return describe_chunk(i, "the walk ended before this chunk");
    const Bytes expected = whole(stream, model[i]);
    // Compares the address, not the content, so a copy of the chunk would fail.
    if (ref->bytes().data() != expected.data() || ref->bytes().size() != expected.size())
      return describe_chunk(i, "yielded at another place or with another size");
    if (ref->length() != model[i].length || ref->data().size() != model[i].length ||
        ref->data().data() != expected.data() + 8)
      return describe_chunk(i, "length field and data view disagree");
    if (ref->crc_bytes().data() != expected.data() + 8 + model[i].length ||
        ref->crc() != stored_crc(expected))
      return describe_chunk(i, "CRC view is not the four bytes after the data");
    if (ref->chunk_type() != type_text(expected))
      return describe_chunk(i, "type differs from the type field");
  }
  // Asks twice, because an iterator that has ended must also stay ended on a later call.
  for (int again = 0; again < 2; ++again) {
    if (walk.next())
      return describe_chunk(model.size(), "the walk yielded a chunk past its end");
  }
  return std::nullopt;
}

// The outcome of Png::parse that the model predicts: nothing for success, or the error text.
std::optional<std::string> predicted_parse_error(Bytes input, Bytes stream,
                                                 const std::vector<ModelChunk>& model) {
  // Has to come before the signature comparison, which reads 8 bytes of input.
  if (input.size() < PNG_SIGNATURE.size()) {
    return "Buffer is shorter than PNG signature length: 8 buffer len: " +
           std::to_string(input.size());
  }
  if (!std::equal(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end(), input.begin()))
    return "Buffer does not start with a valid PNG signature";
  std::string report;
  // Goes on after a mismatch, so every bad chunk gets its line. The number is the place in the
  // walk, not among the failures: with chunks 0 and 2 bad, the lines say 0 and 2.
  for (std::size_t i = 0; i < model.size(); ++i) {
    const Bytes chunk = whole(stream, model[i]);
    const std::uint32_t computed = computed_crc(chunk);
    if (computed == stored_crc(chunk))
      continue;
    report += "CRC failed. Chunk #: " + std::to_string(i) +
              " Chunk type: " + std::string(type_text(chunk)) +
              ", Chunk length: " + to_hex(model[i].length) +
              ", Chunk crc: " + to_hex(stored_crc(chunk)) +
              ", Calculated crc: " + to_hex(computed) + "\n";
  }
  if (report.empty())
    return std::nullopt;
  return "Chunk Validation Errors:\n" + report;
}

Fault check_find_chunk(const Png& png, Bytes stream, const std::vector<ModelChunk>& model) {
  for (const ModelChunk& chunk : model) {
    const std::string_view type = type_text(whole(stream, chunk));
    // With repeated types, such as several "IDAT" chunks, each round expects the first of them,
    // whichever one the loop stands at.
    const auto first = std::find_if(model.begin(), model.end(), [&](const ModelChunk& other) {
      return type_text(whole(stream, other)) == type;
    });
    const auto found = png.find_chunk(type);
    if (!found || found->bytes().data() != whole(stream, *first).data())
      return "find_chunk(\"" + std::string(type) + "\") missed the first chunk of that type";
    // A lookup that compared only a common prefix would match one of these two texts.
    const std::string longer = std::string(type) + "A";
    if (png.find_chunk(longer) || png.find_chunk(type.substr(0, 3)))
      return "find_chunk matched a text that is not four bytes long";
  }
  // Probes for types that may be absent; those the walk does yield were covered above. "ihdr" also
  // shows whether letter case is respected.
  for (const std::string_view type : {"IHDR", "IDAT", "IEND", "ihdr", "qoVa"}) {
    const bool walked = std::any_of(model.begin(), model.end(), [&](const ModelChunk& chunk) {
      return type_text(whole(stream, chunk)) == type;
    });
    if (!walked && png.find_chunk(type))
      return "find_chunk(\"" + std::string(type) + "\") found a chunk that the walk does not yield";
  }
  return std::nullopt;
}

// Rebuilds the walked chunks as the command does: the first "IHDR" chunk, then every other
// walked chunk in stream order.
Fault check_rebuild(const Png& png, Bytes stream, const std::vector<ModelChunk>& model) {
  // Entry i is the copy of model[i], as check_reader has already compared this walk with the
  // model. The erase below depends on it.
  std::vector<Chunk> owned;
  owned.reserve(model.size());
  ChunkIter walk = png.chunks();
  while (const auto ref = walk.next()) {
    Chunk chunk = Chunk::from_ref(*ref);
    if (!same_bytes(chunk.bytes(), ref->bytes()))
      return describe_chunk(owned.size(), "Chunk::from_ref does not reproduce the chunk");
    owned.push_back(std::move(chunk));
  }
  const auto header = std::find_if(model.begin(), model.end(), [&](const ModelChunk& chunk) {
    return type_text(whole(stream, chunk)) == "IHDR";
  });
  std::vector<std::uint8_t> expected(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end());
  std::vector<Bytes> kept;
  if (header != model.end())
    kept.push_back(whole(stream, *header));
  for (auto chunk = model.begin(); chunk != model.end(); ++chunk) {
    // Compares positions rather than types, so a second "IHDR" chunk is kept as an ordinary one.
    // The walked end chunk is left out because a fresh one is appended below.
    if (chunk != header && type_text(whole(stream, *chunk)) != "IEND")
      kept.push_back(whole(stream, *chunk));
  }
  // Happens when the walk yields nothing or only "IEND". It must be tested before the end chunk is
  // added, after which the list is never empty.
  if (kept.empty())
    return std::nullopt;  // A builder without chunks is a caller error that stops the process.
  kept.push_back(kEndChunk);
  for (const Bytes chunk : kept)
    expected.insert(expected.end(), chunk.begin(), chunk.end());

  PngBuilder builder;
  if (header != model.end()) {
    const auto header_ref = png.find_chunk("IHDR");
    if (!header_ref)
      return "find_chunk(\"IHDR\") found no header although the walk yields one";
    builder = std::move(builder).with_chunk(*header_ref);
    // The header has gone in through with_chunk, so its copy is taken out lest it be written
    // twice.
    owned.erase(owned.begin() + (header - model.begin()));
  }
  // The copies may still include the walked "IEND", which the expected bytes lack, so the builder
  // has to drop it itself.
  auto built = std::move(builder).with_chunks(std::move(owned)).build();
  if (header == model.end()) {
    if (built || built.error() != IoError(ErrorKind::InvalidData, "Valid IHDR chunk not provided"))
      return "the builder did not refuse a stream without a header";
    return std::nullopt;
  }
  if (!built)
    return "the builder refused a stream with a header: " + built.error().message;
  if (!same_bytes(*built, expected))
    return "the rebuilt stream is not the header, the other chunks and a fresh IEND chunk";

  // Must succeed, since the chunks come from a stream whose CRCs were all found correct. The
  // result views the built bytes, so they have to stay alive through the walk below.
  const auto reparsed = Png::parse(*built);
  if (!reparsed)
    return "the rebuilt stream does not parse: " + reparsed.error().message;
  const Bytes rebuilt_stream = Bytes(*built).subspan(PNG_SIGNATURE.size());
  ChunkIter rewalk = reparsed->chunks();
  // The last entry is the fresh end chunk, so this loop also checks how the rebuilt stream closes.
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const auto ref = rewalk.next();
    if (!ref || !same_bytes(ref->bytes(), kept[i]))
      return describe_chunk(i, "the rebuilt stream walks another chunk here");
  }
  if (rewalk.next())
    return "the rebuilt stream walks more chunks than were built";
  if (model_walk(rebuilt_stream).size() != kept.size())
    return "the model walks the rebuilt stream differently";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_reader(std::span<const std::uint8_t> input) {
  // A chunk's data is always shorter than the input, so this one test keeps every chunk within
  // what Chunk::from_ref accepts.
  if (input.size() > Chunk::kMaxDataLength)
    return "input of 2^31 bytes or more: outside what this check covers";

  // Input shorter than the signature gives an empty stream instead of an out-of-range subspan. The
  // signature itself is not looked at here.
  const Bytes stream = input.subspan(std::min(input.size(), PNG_SIGNATURE.size()));
  const std::vector<ModelChunk> model = model_walk(stream);
  // Runs before parsing, so the iterator is also tested on bytes that Png::parse must refuse.
  if (auto fault = check_walk(ChunkIter(stream), stream, model))
    return fault;

  const auto png = Png::parse(input);
  const auto predicted_error = predicted_parse_error(input, stream, model);
  if (predicted_error) {
    if (png)
      return "Png::parse accepted a stream that must fail with: " + *predicted_error;
    if (png.error() != IoError(ErrorKind::InvalidData, *predicted_error))
      return "Png::parse failed with \"" + png.error().message + "\" instead of \"" +
             *predicted_error + "\"";
    // A correct refusal ends the check, as there is no Png to look up chunks in or rebuild from.
    return std::nullopt;
  }
  if (!png)
    return "Png::parse refused a sound stream: " + png.error().message;
  if (png->bytes().data() != input.data() || png->bytes().size() != input.size())
    return "the parsed Png does not view the whole input";

  if (auto fault = check_walk(png->chunks(), stream, model))
    return "Png::chunks: " + *fault;
  if (auto fault = check_find_chunk(*png, stream, model))
    return fault;
  return check_rebuild(*png, stream, model);
}

}  // namespace chunkveil::fuzzing
