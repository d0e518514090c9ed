#pragma once
// Search terms of a text: lower-cased runs of letters and digits; Korean
// runs lose one trailing particle and become character pairs.
#include <string>
#include <string_view>
#include <vector>

namespace vhb::plus {

std::vector<std::string> tokenize(std::string_view text);

}  // namespace vhb::plus
