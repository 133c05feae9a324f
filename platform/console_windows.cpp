#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "platform/console.hpp"

namespace chunkveil {
namespace {

// The most UTF-16 code units handed to one WriteConsoleW call: older consoles refuse a write of
// more than about 64 KiB in one call.
constexpr std::size_t kConsolePart = 8192;

class StandardSink final : public TextSink {
 public:
  // Binary mode, the one place where the programs set it: the bytes go out as on POSIX, line
  // feeds not turned into CR LF.
  explicit StandardSink(StandardStream stream) noexcept
      : file_(stream == StandardStream::Output ? stdout : stderr),
        handle_(
            GetStdHandle(stream == StandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE)) {
    _setmode(_fileno(file_), _O_BINARY);
  }

  // A console handle is one that GetConsoleMode accepts (Windows API: "Console Handles").
  [[nodiscard]] bool is_console() const override {
    DWORD mode = 0;
    return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE &&
           GetConsoleMode(handle_, &mode) != 0;
  }

  [[nodiscard]] bool write_bytes(std::string_view text) override {
    return std::fwrite(text.data(), 1, text.size(), file_) == text.size() &&
           std::fflush(file_) == 0;
  }

  // In parts that never split a surrogate pair; WriteConsoleW may take less than it was given.
  [[nodiscard]] bool write_console(std::u16string_view text) override {
    std::fflush(file_);
    while (!text.empty()) {
      std::size_t part = std::min(text.size(), kConsolePart);
      if (part < text.size() && text[part - 1] >= 0xD800 && text[part - 1] <= 0xDBFF)
        --part;
      DWORD written = 0;
      if (!WriteConsoleW(handle_, reinterpret_cast<const wchar_t*>(text.data()),
                         static_cast<DWORD>(part), &written, nullptr) ||
          written == 0)
        return false;
      text.remove_prefix(std::min<std::size_t>(written, text.size()));
    }
    return true;
  }

 private:
  std::FILE* file_;
  HANDLE handle_;
};

}  // namespace

TextSink& standard_sink(StandardStream stream) {
  static StandardSink output(StandardStream::Output);
  static StandardSink error(StandardStream::Error);
  return stream == StandardStream::Output ? output : error;
}

bool is_terminal(StandardStream stream) {
  return standard_sink(stream).is_console();
}

}  // namespace chunkveil
