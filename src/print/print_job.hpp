#pragma once
// What the print service hands the print back end: a spooled document, the
// printer chosen for it and the checked options.
#include <filesystem>
#include <string>

#include "print/print_document.hpp"
#include "print/print_options.hpp"

namespace vhb::print {

struct PrintJob {
  std::filesystem::path path{};  // the spool file holding the document
  PrintDocument document{};
  std::string printer{};  // one of the names the back end listed
  PrintOptions options{};

  bool operator==(const PrintJob&) const = default;
};

}  // namespace vhb::print
