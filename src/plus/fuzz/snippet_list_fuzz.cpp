// A SnippetsSync payload as another device sends it.
#include "codec/fuzz/payload_fuzz.hpp"
#include "plus/snippet.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return vhb::codec::fuzz::read_record_bytes<vhb::plus::SnippetList>(data, size);
}
