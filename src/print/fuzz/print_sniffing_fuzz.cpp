// A received document's bytes: its kind and page count are found without
// reading past the end, and a cleaned name holds nothing unsafe.
#include <cstdlib>
#include <span>
#include <string_view>

#include "print/document_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto kind = vhb::print::detect_document_kind(bytes);
  if (kind == vhb::print::DocumentKind::hwp && !vhb::print::is_hwp_document(bytes)) std::abort();
  (void)vhb::print::count_pdf_pages(bytes);
  if (kind) (void)vhb::print::estimate_pages(*kind, bytes);
  const auto name = vhb::print::sanitize_document_name(std::string_view(reinterpret_cast<const char*>(data), size));
  if (name.empty() || name.find_first_of("\"*/:<>?\\|") != std::string::npos) std::abort();
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
  }
  return 0;
}
