// Text of untrusted documents: markup, HWP body-text records, search terms
// and snippet windows over whatever the input holds.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "plus/document_text.hpp"
#include "plus/hwp_text.hpp"
#include "plus/search_index.hpp"
#include "plus/tokenize.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vhb::plus::markup_to_text(text);
  std::string out;
  vhb::plus::append_hwp_section_text(std::span(data, size), out);
  (void)vhb::plus::tokenize(text);
  const auto half = text.substr(0, size / 2);
  (void)vhb::plus::search_snippet(text.substr(size / 2), half);
  (void)vhb::plus::hwp_section_number(text);
  return 0;
}
