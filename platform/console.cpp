#include "platform/console.hpp"

#include "platform/utf16.hpp"

namespace chunkveil {

std::expected<void, IoError> write_text(TextSink& sink, std::string_view text,
                                        std::string_view name) {
  bool written = false;
  if (sink.is_console()) {
    const std::optional<std::u16string> wide = utf8_to_utf16<char16_t>(text);
    if (!wide)
      return std::unexpected(
          IoError(ErrorKind::InvalidData, "Text for the console is not valid UTF-8"));
    written = sink.write_console(*wide);
  } else {
    written = sink.write_bytes(text);
  }
  if (!written)
    return std::unexpected(IoError(ErrorKind::Other, "Could not write to " + std::string(name)));
  return {};
}

std::expected<void, IoError> write_standard(StandardStream stream, std::string_view text) {
  return write_text(standard_sink(stream), text,
                    stream == StandardStream::Output ? "standard output" : "standard error");
}

void write_fatal_diagnostic(std::string_view text) {
  (void)write_standard(StandardStream::Error, text);
}

}  // namespace chunkveil
