/*
 * Maps each channel error to a fixed lowercase word, and a value outside the enum to "unknown".
 */
#include "rt/channel_error.hpp"

namespace vhb::rt {

std::string_view to_string(ChannelError e) {
  switch (e) {
    case ChannelError::empty: return "empty";
    case ChannelError::full: return "full";
    case ChannelError::closed: return "closed";
    case ChannelError::cancelled: return "cancelled";
  }
  return "unknown";
}

}  // namespace vhb::rt
