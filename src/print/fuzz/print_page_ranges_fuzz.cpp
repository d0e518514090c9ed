// The pages option as a user or another device writes it: refused or read,
// and what is read writes back in a normal form that reads the same.
#include <cstdlib>
#include <string_view>

#include "print/document_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto ranges = vhb::print::parse_page_ranges(text);
  if (!ranges) return 0;
  const auto normal = vhb::print::format_page_ranges(*ranges);
  const auto again = vhb::print::parse_page_ranges(normal);
  if (!again || *again != *ranges || vhb::print::format_page_ranges(*again) != normal) std::abort();
  return 0;
}
