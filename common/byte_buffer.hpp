// ByteBuffer: the owned, growable byte sequence of the system (the input file's bytes, a chunk's
// serialized form, the output stream).
//
// Its memory comes from the memory resource that is the default (std::pmr::get_default_resource)
// when the buffer is created, and goes back to that resource when the buffer is released. By
// default that is operator new; the command installs a run-long resource for its large buffers.
// Moving a buffer keeps its memory; moving it into a buffer of another resource copies the bytes.
#pragma once

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace chunkveil {

using ByteBuffer = std::pmr::vector<std::uint8_t>;

}  // namespace chunkveil
