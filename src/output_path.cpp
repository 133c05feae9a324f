/*
 * Cuts the input path where file_name_start puts the file name and joins the halves around the
 * prefix; either half may be empty.
 */
#include "src/output_path.hpp"

#include "platform/path.hpp"

namespace chunkveil {

std::string encoded_output_path(std::string_view input_path) {
  const std::size_t name_start = file_name_start(input_path);
  std::string out(input_path.substr(0, name_start));
  out += "encoded ";
  out += input_path.substr(name_start);
  return out;
}

}  // namespace chunkveil
