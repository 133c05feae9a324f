#include "src/output_path.hpp"

namespace chunkveil {

std::string encoded_output_path(std::string_view input_path) {
#ifdef _WIN32
  constexpr std::string_view kSeparators = "/\\:";
#else
  constexpr std::string_view kSeparators = "/";
#endif
  const std::size_t last = input_path.find_last_of(kSeparators);
  const std::size_t name_start = last == std::string_view::npos ? 0 : last + 1;
  std::string out(input_path.substr(0, name_start));
  out += "encoded ";
  out += input_path.substr(name_start);
  return out;
}

}  // namespace chunkveil
