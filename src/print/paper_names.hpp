#pragma once
// The names of the paper sizes as print settings and applied options show them.
#include <string_view>

#include "print/print_options.hpp"

namespace vhb::print {

constexpr std::string_view paper_name(PaperSize paper) {
  switch (paper) {
    case PaperSize::a4: return "A4";
    case PaperSize::a3: return "A3";
    case PaperSize::a5: return "A5";
    case PaperSize::letter: return "Letter";
    case PaperSize::legal: return "Legal";
  }
  return "A4";
}

}  // namespace vhb::print
