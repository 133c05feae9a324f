/*
 * Fills a buffer from the system's preferred generator, part by part; an empty one succeeds
 * without a call.
 */
#include <windows.h>
// bcrypt.h needs the types of windows.h.
#include <bcrypt.h>

#include <algorithm>
#include <string>

#include "common/text.hpp"
#include "platform/random.hpp"

namespace chunkveil {

std::expected<void, IoError> os_random_bytes(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    // The length parameter has 32 bits: without the limit of 1 GiB, a size of 4 GiB would become 0
    // and the loop would never advance.
    const auto part = static_cast<ULONG>(std::min<std::size_t>(out.size(), 1u << 30));
    const NTSTATUS status =
        BCryptGenRandom(nullptr, out.data(), part, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
      return std::unexpected(IoError(ErrorKind::Other, "BCryptGenRandom failed with status 0x" +
                                                           to_hex(static_cast<ULONG>(status), 8)));
    }
    out = out.subspan(part);
  }
  return {};
}

}  // namespace chunkveil
