// Where the command writes its result.
#pragma once

#include <string>
#include <string_view>

namespace chunkveil {

// The input path with "encoded " put in front of its file name, so the output lands beside the
// input: "cat.png" gives "encoded cat.png", "imgs/cat.png" gives "imgs/encoded cat.png",
// "/home/me/cat.png" gives "/home/me/encoded cat.png". Folder separators are '/' and, on
// Windows, also '\' and the ':' of a drive ("C:cat.png" gives "C:encoded cat.png").
[[nodiscard]] std::string encoded_output_path(std::string_view input_path);

}  // namespace chunkveil
