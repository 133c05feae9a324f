// The properties that the fuzz targets check, as plain functions: the libFuzzer targets call
// them on generated inputs, and the regression test replays saved inputs through them in every
// build. Each returns nothing when every property holds for `input`, and otherwise a text that
// names the first broken one. Every input is valid; none ends the process by design.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace chunkveil::fuzzing {

// `input` as a whole PNG stream. Png::parse must succeed or fail exactly as an independent
// index-based model of the stream predicts (short buffer, signature, CRC report line by line).
// A chunk walk over the bytes after the signature must yield the model's chunks as views at
// their places in `input`, end where the model ends and stay ended. When parsing succeeds:
// Png::find_chunk must find the first chunk of every walked type and nothing for other texts;
// Chunk::from_ref must give back every walked chunk byte for byte; and a PngBuilder given the
// first "IHDR" chunk, then every other walked chunk, must build the stream that the model
// predicts (or refuse with "Valid IHDR chunk not provided" when there is no header), which
// parses again and walks the same chunks followed by one fresh "IEND" chunk.
// Inputs of 2^31 bytes or more are outside what this check covers (Chunk::from_ref stops the
// process on a chunk that large) and are reported as a fault.
[[nodiscard]] std::optional<std::string> check_reader(std::span<const std::uint8_t> input);

// `input` as a buffer size and a program of cursor operations:
//   bytes 0 and 1   the size B of the buffer (little-endian, modulo 4096); its bytes are a
//                   known pattern, so every view handed out can be checked byte for byte;
//   then, repeated  one operation byte, taken modulo 11, and the argument bytes it consumes:
//     0  advance(0)                         6  advance_array<1>
//     1  advance(n), n = next byte          7  advance_array<4>
//     2  advance(n), n = next 2 bytes (LE)  8  advance_array<8>
//     3  advance(exactly what remains)      9  advance_array<0>
//     4  advance(what remains + 1 + next byte)
//     5  advance(SIZE_MAX - next byte)     10  advance_array<13>
// Missing argument bytes read as 0. Against a model that only counts consumed bytes: every
// success must return the next n bytes, adjacent to the previous view, and leave the rest;
// every failure must be UnexpectedEof with the cursor's message and change nothing.
[[nodiscard]] std::optional<std::string> check_cursor(std::span<const std::uint8_t> input);

// `input` twice, as a flag and as a puzzle.
// As a flag, when it holds 7 bytes or more (shorter flags stop the process by design): its
// hidden chunks from encode_flag, shuffled in an order drawn from `input` together with an image
// data chunk, between a header and an end chunk, must make a stream that Png::parse accepts, and
// reveal_flag must give back exactly `input` when `input` is valid UTF-8.
// As a puzzle: when Png::parse accepts `input`, reveal_flag must give valid UTF-8 text or fail
// with InvalidData; list_chunks must succeed exactly when the signature is sound, with one line
// per walked chunk and one for the bytes the walk left; restore_png (with a small effort bound)
// must refuse, or give a stream that parses, runs from IHDR to IEND and holds exactly the walked
// chunks but the hidden ones and IEND; and a look of DeflateWalk over the image data chunks'
// data must refuse exactly what zlib's inflate refuses (but for the Adler-32) and make the bytes
// zlib inflates, over the first MiB.
[[nodiscard]] std::optional<std::string> check_reveal(std::span<const std::uint8_t> input);

}  // namespace chunkveil::fuzzing
