/*
 * Checks the argument's bytes up to its terminating zero and copies them unchanged when they are
 * valid UTF-8.
 */
#include <cstring>

#include "common/utf8.hpp"
#include "platform/arguments.hpp"

namespace chunkveil {

std::optional<std::string> native_argument_text(const NativeArg arg) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(arg),
                                            std::strlen(arg));
  if (!is_valid_utf8(bytes))
    return std::nullopt;
  return std::string(arg, bytes.size());
}

}  // namespace chunkveil
