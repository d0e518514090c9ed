// Reads arbitrary bytes as a CBOR record. The reader must refuse or accept
// without crashing, and whatever it accepts must survive every form unchanged.
#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/fuzz/fuzz_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vhb::codec;
  const std::span<const std::uint8_t> input(data, size);
  auto r = from_cbor<fuzz::FuzzRecord>(input);
  if (r) fuzz::check_every_form(*r);
  // A shallow nesting limit refuses, never crashes.
  (void)from_cbor<fuzz::FuzzRecord>(input, CborLimits{.max_depth = 2, .max_key_size = 4});
  return 0;
}
