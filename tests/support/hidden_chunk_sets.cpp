#include "tests/support/hidden_chunk_sets.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "flag/hidden_chunk.hpp"

namespace chunkveil_testing {
namespace {

// RawChunk holds its type as a view: these outlive every chunk made here.
constexpr std::array<std::string_view, 14> kHiddenTypes = {"qoVa", "qoVb", "qoVc", "qoVd", "qoVe",
                                                           "qoVf", "qoVg", "qoVh", "qoVi", "qoVj",
                                                           "qoVk", "qoVl", "qoVm", "qoVn"};

// The stream of hidden_chunks(count, size) with piece `changed` holding `size_there` bytes.
Bytes with_one_length(std::size_t count, std::size_t size, std::size_t changed,
                      std::size_t size_there) {
  std::vector<RawChunk> chunks = hidden_chunks(count, size);
  chunks[changed] = hidden_chunk(changed, Bytes(size_there, 'x'));
  return png_stream_around(std::move(chunks));
}

}  // namespace

RawChunk hidden_chunk(std::size_t piece, Bytes plain) {
  chunkveil::apply_mask(plain, chunkveil::hidden_type(piece));
  return {kHiddenTypes.at(piece), std::move(plain)};
}

std::vector<RawChunk> hidden_chunks(std::size_t count, std::size_t size) {
  std::vector<RawChunk> chunks;
  for (std::size_t piece = 0; piece < count; ++piece)
    chunks.push_back(hidden_chunk(piece, Bytes(size, 'x')));
  return chunks;
}

Bytes png_stream_around(std::vector<RawChunk> chunks) {
  chunks.insert(chunks.begin(), {"IHDR", ihdr_data()});
  chunks.push_back({"IEND", {}});
  return png_stream(chunks);
}

void PrintTo(const BrokenHiddenSet& set, std::ostream* out) {
  *out << set.name;
}

std::vector<BrokenHiddenSet> broken_hidden_sets() {
  std::vector<BrokenHiddenSet> sets;
  sets.push_back({"NoHiddenChunks", small_png(), "No hidden chunks found"});

  // Every letter from "a" to the last one present.
  for (const std::size_t missing : {std::size_t{0}, std::size_t{1}, std::size_t{6}}) {
    std::vector<RawChunk> chunks = hidden_chunks(8, 2);
    chunks.erase(chunks.begin() + static_cast<std::ptrdiff_t>(missing));
    sets.push_back({"PieceMissing" + std::to_string(missing), png_stream_around(chunks),
                    "Hidden chunk " + std::string(kHiddenTypes[missing]) + " is missing"});
  }

  // Each letter once.
  {
    std::vector<RawChunk> chunks = hidden_chunks(7, 2);
    chunks.push_back(hidden_chunk(2, {'x', 'x'}));
    sets.push_back({"PieceTwice", png_stream_around(chunks),
                    "Two hidden chunks qoVc: the file holds more than one flag"});
  }
  {
    // Two flags' pieces, as two encoding runs leave them: a 14-byte flag's 7 pieces of 2, then a
    // 24-byte flag's 8 pieces of 3, each set in reverse order, so that qoVg is met twice first.
    std::vector<RawChunk> chunks = hidden_chunks(7, 2);
    std::reverse(chunks.begin(), chunks.end());
    std::vector<RawChunk> second = hidden_chunks(8, 3);
    chunks.insert(chunks.end(), second.rbegin(), second.rend());
    sets.push_back({"TwoFlags", png_stream_around(chunks),
                    "Two hidden chunks qoVg: the file holds more than one flag"});
  }

  // Every piece as long as the first: each place, longer and shorter.
  sets.push_back({"SecondPieceLonger", with_one_length(7, 2, 1, 3),
                  "Hidden chunks differ in length (2 and 3 bytes)"});
  sets.push_back({"SecondPieceShorter", with_one_length(7, 2, 1, 1),
                  "Hidden chunks differ in length (2 and 1 byte)"});
  sets.push_back({"MiddlePieceLonger", with_one_length(7, 2, 5, 3),
                  "Hidden chunks differ in length (2 and 3 bytes)"});
  sets.push_back({"LastPieceShorter", with_one_length(8, 3, 7, 2),
                  "Hidden chunks differ in length (3 and 2 bytes)"});
  sets.push_back({"FirstPieceLonger", with_one_length(7, 2, 0, 4),
                  "Hidden chunks differ in length (4 and 2 bytes)"});
  sets.push_back({"SecondPieceEmpty", with_one_length(7, 2, 1, 0),
                  "Hidden chunks differ in length (2 and 0 bytes)"});

  // Counts and sizes that no flag length gives.
  sets.push_back({"SixPiecesOfOneByte", png_stream_around(hidden_chunks(6, 1)),
                  "No flag of 6 pieces of 1 byte can exist"});
  sets.push_back({"SixPiecesOfTwoBytes", png_stream_around(hidden_chunks(6, 2)),
                  "No flag of 6 pieces of 2 bytes can exist"});
  sets.push_back({"OnePiece", png_stream_around(hidden_chunks(1, 3)),
                  "No flag of 1 piece of 3 bytes can exist"});
  sets.push_back({"EmptyPieces", png_stream_around(hidden_chunks(7, 0)),
                  "No flag of 7 pieces of 0 bytes can exist"});
  sets.push_back({"ElevenPiecesOfTwoBytes", png_stream_around(hidden_chunks(11, 2)),
                  "No flag of 11 pieces of 2 bytes can exist"});

  // The pad and the text.
  sets.push_back({"PadBytesMissing", png_stream_around(hidden_chunks(9, 5)),
                  "The last hidden chunk does not end in 4 pad bytes 0xAA"});
  {
    std::vector<RawChunk> chunks = hidden_chunks(7, 1);
    chunks[3] = hidden_chunk(3, {0xFF});
    sets.push_back({"NotUtf8", png_stream_around(chunks), "The hidden flag is not valid UTF-8"});
  }
  {
    std::vector<RawChunk> chunks = hidden_chunks(8, 2);
    // The data ends in E2 C3 AA: invalid with and without the AA.
    chunks[6] = hidden_chunk(6, {'x', 0xE2});
    chunks[7] = hidden_chunk(7, {0xC3, 0xAA});
    sets.push_back(
        {"NoPadCountLeavesUtf8", png_stream_around(chunks), "The hidden flag is not valid UTF-8"});
  }
  return sets;
}

}  // namespace chunkveil_testing
