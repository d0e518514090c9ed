// Any text as a poll reply: a reply it reads writes and reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "codec/api.hpp"
#include "rendezvous/rendezvous_messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto reply = vhb::rendezvous::parse_poll_resp({reinterpret_cast<const char*>(data), size});
  if (!reply) return 0;
  auto again = vhb::rendezvous::parse_poll_resp(vhb::codec::to_json(*reply));
  if (!again || again->messages.size() != reply->messages.size()) std::abort();
  for (std::size_t i = 0; i < reply->messages.size(); ++i)
    if (again->messages[i].mailbox != reply->messages[i].mailbox || again->messages[i].body != reply->messages[i].body)
      std::abort();
  return 0;
}
