/*
 * Picks UTF-16 or bytes by asking the sink, and escaped or exact text by asking whether the stream
 * is a terminal. The write functions escape nothing themselves: outside text goes through shown or
 * shown_quoted first, and the finished message then goes to write_standard. For an error whose
 * message already holds a name, shown_naming swaps in the shown form afterwards.
 */
#include "platform/console.hpp"

#include "common/terminal_text.hpp"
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

std::string shown(std::string_view outside, StandardStream stream) {
  if (!is_terminal(stream))
    return std::string(outside);
  return terminal_text(outside).text;
}

namespace {

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  out += text;
  out += '"';
  return out;
}

}  // namespace

std::string shown_quoted(std::string_view outside, StandardStream stream) {
  return quoted(shown(outside, stream));
}

IoError shown_naming(IoError error, std::string_view name) {
  // Searched for with its quotes, so that a short name such as a does not match a letter elsewhere
  // in the message. Only the first match is replaced; without one the error comes back unchanged.
  const std::size_t at = error.message.find(quoted(name));
  if (at != std::string::npos)
    error.message.replace(at + 1, name.size(), shown(name, StandardStream::Error));
  return error;
}

void write_fatal_diagnostic(std::string_view text) {
  (void)write_standard(StandardStream::Error, text);
}

}  // namespace chunkveil
