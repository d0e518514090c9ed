// A request as an IPC client sends it.
#include "agent/fuzz/request_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return vhb::agent::fuzz::read_request_bytes(data, size, vhb::agent::Entry::ipc);
}
