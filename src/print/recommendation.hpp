#pragma once
// The printer and options this device suggests for a document: a pure
// choice from the printer list and the document's kind and page count.
#include <optional>
#include <span>

#include "print/print_document.hpp"
#include "print/printers_reply.hpp"

namespace vhb::print {

using Recommendation = PrintRecommendation;

// None for an empty list; otherwise the best-scoring printer (online 100,
// default 30, colour for an image 20, two-sided for several pages 10; ties
// to the smallest name) with the options and reason codes that suit it.
std::optional<Recommendation> recommend_printer(std::span<const Printer> printers, const PrintDocument* document);

}  // namespace vhb::print
