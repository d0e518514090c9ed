// Any text as a TURN reply: none, or servers that all begin "turn:".
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rendezvous/rendezvous_messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto info = vhb::rendezvous::parse_turn_reply_text({reinterpret_cast<const char*>(data), size});
  if (!info) return 0;
  if (info->servers.empty()) std::abort();
  for (const auto& s : info->servers)
    if (s.url.compare(0, 5, "turn:") != 0) std::abort();
  return 0;
}
