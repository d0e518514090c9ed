// A UrlOpen payload as another device sends it.
#include "clipboard/url_open.hpp"
#include "codec/fuzz/payload_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return vhb::codec::fuzz::read_record_bytes<vhb::clipboard::UrlOpen>(data, size);
}
