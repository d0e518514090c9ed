// A printers reply as another device sends it (CBOR) and as the local API
// shows it (JSON): what reads writes back to the same value.
#include <cstdlib>
#include <string_view>

#include "codec/api.hpp"
#include "codec/fuzz/payload_fuzz.hpp"
#include "print/printers_reply.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vhb::print::PrintersReply;
  (void)vhb::codec::fuzz::read_record_bytes<PrintersReply>(data, size);
  const auto json = vhb::codec::from_json<PrintersReply>(std::string_view(reinterpret_cast<const char*>(data), size));
  if (json) {
    const auto again = vhb::codec::from_json<PrintersReply>(vhb::codec::to_json(*json));
    if (!again || !(*again == *json)) std::abort();
  }
  return 0;
}
