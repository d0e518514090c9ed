// Any bytes as an opened signal: decoding never fails other than by a
// refusal, and what it decodes writes and reads back to itself.
#include <cstdint>
#include <cstdlib>

#include "rendezvous/rendezvous_messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto signal = vhb::rendezvous::Signal::deserialize({data, size});
  if (!signal) return 0;
  auto again = vhb::rendezvous::Signal::deserialize(vhb::rendezvous::encode_signal(*signal));
  if (!again || !(*again == *signal)) std::abort();
  return 0;
}
