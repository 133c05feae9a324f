// Hand-made hidden chunks, and the sets of them that hold no flag, each with the error the reveal
// gives for it: the one table of such sets, for the reveal's unit tests and the end-to-end tests
// of chunkveil-reveal alike.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/png_fixtures.hpp"

namespace chunkveil_testing {

// The hidden chunk of piece `piece` (0 to 13: "qoVa" to "qoVn"), holding `plain` masked with its
// type as the hidden chunk format stores it.
RawChunk hidden_chunk(std::size_t piece, Bytes plain);

// Hidden chunks of the pieces 0 to count - 1, in piece order, each holding `size` bytes 'x'.
std::vector<RawChunk> hidden_chunks(std::size_t count, std::size_t size);

// A stream of `chunks` between a header (ihdr_data()) and an end chunk.
Bytes png_stream_around(std::vector<RawChunk> chunks);

// A stream whose hidden chunks hold no flag.
struct BrokenHiddenSet {
  std::string name;  // letters and digits, fit for a test's name
  Bytes stream;
  std::string message;  // the text of the InvalidData error that the reveal gives
};

// Shown in test listings by name, not by bytes.
void PrintTo(const BrokenHiddenSet& set, std::ostream* out);

// Every broken set: each rule of the reveal broken once, and the edges of each rule.
std::vector<BrokenHiddenSet> broken_hidden_sets();

}  // namespace chunkveil_testing
