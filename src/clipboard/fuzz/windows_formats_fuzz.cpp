// Clipboard data another program left in the Windows formats: a bitmap read
// into pixels (and written back the same), "HTML Format" cut to its fragment.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "clipboard/windows_clipboard_formats.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (const auto image = vhb::clipboard::dib_to_rgba(bytes)) {
    if (image->rgba.size() != std::size_t{image->width} * image->height * 4) std::abort();
    const auto again = vhb::clipboard::dib_to_rgba(vhb::clipboard::rgba_to_dib(*image));
    if (!again || *again != *image) std::abort();
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto fragment = vhb::clipboard::parse_html_format(text)) {
    if (fragment->size() > size) std::abort();
    if (vhb::clipboard::parse_html_format(vhb::clipboard::build_html_format(*fragment)) != *fragment) std::abort();
  }
  return 0;
}
