// A DropPush payload as another device sends it.
#include "codec/fuzz/payload_fuzz.hpp"
#include "drop/drop_push.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return vhb::codec::fuzz::read_payload_bytes<vhb::drop::DropPush>(data, size, vhb::drop::read_drop_push);
}
