#include "src/output_path.hpp"

namespace chunkveil {

std::size_t file_name_start(std::string_view path) noexcept {
#ifdef _WIN32
  constexpr std::string_view kSeparators = "/\\:";
#else
  constexpr std::string_view kSeparators = "/";
#endif
  const std::size_t last = path.find_last_of(kSeparators);
  return last == std::string_view::npos ? 0 : last + 1;
}

std::string encoded_output_path(std::string_view input_path) {
  const std::size_t name_start = file_name_start(input_path);
  std::string out(input_path.substr(0, name_start));
  out += "encoded ";
  out += input_path.substr(name_start);
  return out;
}

}  // namespace chunkveil
