#pragma once
#include <cstdint>
#include <string_view>

namespace vhb::rt {

// Why a queue operation did not move a value.
enum class ChannelError : std::uint8_t {
  empty,      // nothing to take now
  full,       // no room to offer now
  closed,     // the other side is gone or the queue was closed
  cancelled,  // the token fired while waiting
};

std::string_view to_string(ChannelError e);

}  // namespace vhb::rt
