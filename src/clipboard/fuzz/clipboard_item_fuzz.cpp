// A Clipboard payload as another device sends it.
#include "clipboard/clipboard_item.hpp"
#include "codec/fuzz/payload_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return vhb::codec::fuzz::read_payload_bytes<vhb::clipboard::ClipboardItem>(data, size,
                                                                             vhb::clipboard::read_clipboard_item);
}
