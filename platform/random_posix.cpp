/*
 * Fills a buffer from getrandom, asking for the rest until it is full.
 */
#include <sys/random.h>

#include <cerrno>

#include "platform/file.hpp"
#include "platform/random.hpp"

namespace chunkveil {

std::expected<void, IoError> os_random_bytes(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // One call may deliver fewer bytes than asked for, and with flags 0 it waits until the
    // system's generator is seeded.
    const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      // Kept before building the message, which may change errno.
      const int error = errno;
      return std::unexpected(
          IoError(ErrorKind::Other, "getrandom failed: " + os_error_text(error)));
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace chunkveil
