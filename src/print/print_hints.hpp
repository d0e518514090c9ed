#pragma once
// What a failed job's text is followed by when installing a program would
// let the document print.
#include <string_view>

namespace vhb::print {

// Korean for "to print HWP documents, install Hancom Office or the free
// Hancom Office Viewer".
inline constexpr std::string_view kHwpPrintHint =
    " \u2014 HWP \ubb38\uc11c\ub97c \uc778\uc1c4\ud558\ub824\uba74 \ud55c\ucef4\uc624\ud53c\uc2a4 \ub610\ub294 "
    "\ubb34\ub8cc '\ud55c\ucef4\uc624\ud53c\uc2a4 \ubdf0\uc5b4'\ub97c \uc124\uce58\ud558\uc138\uc694";
inline constexpr std::string_view kPdfPrintHint =
    " \u2014 install a PDF app that supports printing (SumatraPDF is recommended for full options)";

}  // namespace vhb::print
