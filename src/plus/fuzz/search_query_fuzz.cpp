// A SearchQuery payload as another device sends it.
#include "codec/fuzz/payload_fuzz.hpp"
#include "plus/search_results.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return vhb::codec::fuzz::read_record_bytes<vhb::plus::SearchQuery>(data, size);
}
