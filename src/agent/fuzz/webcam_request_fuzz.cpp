// A webcam server request head as any local program may send it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/webcam_server.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The server never reads more than one head buffer.
  const std::size_t kept = std::min(size, vhb::agent::kWebcamHeadLimit);
  const std::string_view head(reinterpret_cast<const char*>(data), kept);
  const auto request = vhb::agent::parse_webcam_request(head);
  // A token never carries the dot that ends it.
  if (request.token && request.token->find('.') != std::string::npos) __builtin_trap();
  return 0;
}
