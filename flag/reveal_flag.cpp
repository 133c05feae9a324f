#include "flag/reveal_flag.hpp"

#include <algorithm>
#include <array>

#include "common/utf8.hpp"
#include "flag/hidden_chunk.hpp"
#include "png/chunk_iter.hpp"

namespace chunkveil {
namespace {

IoError invalid(std::string message) {
  return {ErrorKind::InvalidData, std::move(message)};
}

std::string counted(std::uint64_t n, std::string_view unit) {
  return std::to_string(n) + " " + std::string(unit) + (n == 1 ? "" : "s");
}

std::string type_text(std::size_t piece) {
  const auto type = hidden_type(piece);
  return {type.begin(), type.end()};
}

}  // namespace

// Which flag lengths L give P pieces of q bytes. The encoder takes q = floor(L / 7) and
// P = ceil(L / q), and pads the last piece with d = Pq - L bytes. For q >= 1:
//
//   q = floor(L / 7)  <=>  7q <= L <= 7q + 6
//   P = ceil(L / q)   <=>  (P - 1)q + 1 <= L <= Pq
//
// so the lengths are every integer from max(7q, (P - 1)q + 1) to min(7q + 6, Pq), and the pad
// counts every integer from
//
//   least = Pq - min(7q + 6, Pq) = max(0, (P - 7)q - 6)
//   most  = Pq - max(7q, (P - 1)q + 1) = min((P - 7)q, q - 1).
//
// The range is empty unless P >= 7 (else most < 0) and (P - 8)q <= 5. It is {0} for P = 7, and
// for q = 1 with P from 7 to 13 (the 7- to 13-byte flags); for P >= 8 it is
// [max(0, (P - 7)q - 6), q - 1]. It never holds more than 6 counts. q = 0 (an empty piece) comes
// from no flag: the encoder refuses flags shorter than 7 bytes.
std::optional<PadRange> pad_range(std::size_t pieces, std::uint64_t piece_size) noexcept {
  if (piece_size == 0 || pieces < kPieceDivisor || pieces > kMaxPieces)
    return std::nullopt;
  const std::uint64_t excess = (pieces - kPieceDivisor) * piece_size;  // (P - 7)q
  const PadRange range{excess > 6 ? excess - 6 : 0, std::min(excess, piece_size - 1)};
  if (range.least > range.most)
    return std::nullopt;
  return range;
}

// Dropping the pad. The unmasked data D is the flag F (L bytes) followed by d bytes 0xAA, and d
// lies in pad_range. Take any count c in that range whose last c bytes of D are all 0xAA:
//   - c < d leaves F followed by 0xAA. 0xAA (10101010) is a UTF-8 continuation byte, which
//     cannot start a character, so after the end of F's last character the text is invalid.
//   - c > d cuts the last c - d bytes off F, and they are all 0xAA: the cut falls in front of a
//     continuation byte, that is inside a character of F, which leaves a truncated sequence.
//     (The rest is never empty: c <= q - 1, so at least (P - 1)q + 1 bytes remain.)
// So when F is valid UTF-8, the true count is the only one in range that leaves valid UTF-8:
// taking the largest such count is exact, and no two UTF-8 flags give the same chunks. Flags
// ending in U+00AA, U+2AAA or U+2AAAA (C2 AA, E2 AA AA, F0 AA AA AA) are the cases where a
// larger count would have read all 0xAA.
std::expected<std::string, IoError> reveal_flag(const Png& png) {
  std::array<std::optional<ChunkRef>, kMaxPieces> found{};
  std::size_t pieces = 0;
  ChunkIter walk = png.chunks();
  while (const auto chunk = walk.next()) {
    const auto piece = hidden_piece(chunk->chunk_type());
    if (!piece)
      continue;
    if (found[*piece]) {
      return std::unexpected(invalid("Two hidden chunks " + type_text(*piece) +
                                     ": the file holds more than one flag"));
    }
    found[*piece] = *chunk;
    pieces = std::max(pieces, *piece + 1);
  }
  if (pieces == 0)
    return std::unexpected(invalid("No hidden chunks found"));
  for (std::size_t piece = 0; piece < pieces; ++piece) {
    if (!found[piece])
      return std::unexpected(invalid("Hidden chunk " + type_text(piece) + " is missing"));
  }
  const std::uint32_t piece_size = found[0]->length();
  for (std::size_t piece = 1; piece < pieces; ++piece) {
    if (found[piece]->length() != piece_size) {
      return std::unexpected(invalid("Hidden chunks differ in length (" +
                                     std::to_string(piece_size) + " and " +
                                     counted(found[piece]->length(), "byte") + ")"));
    }
  }
  const auto pads = pad_range(pieces, piece_size);
  if (!pads) {
    return std::unexpected(invalid("No flag of " + counted(pieces, "piece") + " of " +
                                   counted(piece_size, "byte") + " can exist"));
  }

  std::string flag;
  flag.reserve(pieces * piece_size);
  for (std::size_t piece = 0; piece < pieces; ++piece) {
    const std::size_t start = flag.size();
    const auto data = found[piece]->data();
    flag.append(data.begin(), data.end());
    apply_mask(std::span(reinterpret_cast<std::uint8_t*>(flag.data()) + start, data.size()),
               found[piece]->type_bytes());
  }

  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(flag.data()),
                                            flag.size());
  std::uint64_t trailing = 0;  // 0xAA bytes at the end, counted up to the most pads possible
  while (trailing < pads->most && bytes[bytes.size() - 1 - trailing] == kPadByte)
    ++trailing;
  if (trailing < pads->least) {
    return std::unexpected(invalid("The last hidden chunk does not end in " +
                                   counted(pads->least, "pad byte") + " 0xAA"));
  }
  for (std::uint64_t count = trailing + 1; count-- > pads->least;) {
    if (is_valid_utf8(bytes.first(bytes.size() - count))) {
      flag.resize(flag.size() - count);
      return flag;
    }
  }
  return std::unexpected(invalid("The hidden flag is not valid UTF-8"));
}

}  // namespace chunkveil
