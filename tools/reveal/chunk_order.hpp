// The order of a PNG stream's chunks that the PNG standard allows (third edition, section 5.6,
// table 7), for rebuilding a stream whose chunks were shuffled.
#pragma once

#include <vector>

#include "png/chunk/chunk_ref.hpp"

namespace chunkveil {

// `others` (every chunk but the header, the end chunk and the IDAT chunks) and `image_data` (the
// IDAT chunks, already in decoding order) in one order the PNG standard allows, to stand between
// the IHDR and the IEND chunk:
//   1. the chunks that must precede PLTE, by type in this order: gAMA, iCCP, sRGB, sBIT, cHRM,
//      cICP, cLLI, mDCV;
//   2. PLTE;
//   3. the chunks that must stand between PLTE and the image data, by type: tRNS, bKGD, hIST;
//   4. every other chunk that must precede the image data or may stand anywhere (pHYs, sPLT,
//      eXIf, acTL, tIME, tEXt, zTXt, iTXt, ...) and every chunk of unknown type; an fcTL chunk
//      with sequence number 0 also stands here, unless an fdAT chunk has sequence number 1 (then
//      the default image is not the animation's first frame: APNG, section 4);
//   5. the IDAT chunks in the given order;
//   6. the other fcTL and the fdAT chunks, by sequence number (those too short to hold one last).
// Chunks of one type, and the chunks of group 4, keep their order in `others`.
[[nodiscard]] std::vector<ChunkRef> standard_order(const std::vector<ChunkRef>& others,
                                                   const std::vector<ChunkRef>& image_data);

}  // namespace chunkveil
