#pragma once
// One path a user chose to send, with where it came from: named in the
// request itself, or taken again from the transfer history for a resend.
// The marker stays on this device, in the sender's list of sources; the
// receiver never sees it, so a resend offers the same bytes (and the same
// transfer id) as the first send of the same files.
#include <string>

namespace vhb::transfer {

struct SendItem {
  std::string path;  // as the caller wrote it, or as the history kept it
  bool from_request = true;
};

}  // namespace vhb::transfer
