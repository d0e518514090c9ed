// Any text as a link: the check never fails other than by a refusal, and a
// link it accepts checks again to itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/link_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto checked = vhb::url::check_link_url(text)) {
    auto again = vhb::url::check_link_url(*checked);
    if (checked->size() <= vhb::url::kMaxLinkBytes && (!again || *again != *checked)) std::abort();
  }
  return 0;
}
