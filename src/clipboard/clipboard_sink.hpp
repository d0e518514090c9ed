#pragma once
// Where a received clipboard item goes once it has passed every check: the
// whole item, so that a writer keeps an item the sender marked private out
// of clipboard monitors and history.
#include <boost/system/result.hpp>

#include <string>

#include "clipboard/clipboard_item.hpp"
#include "identity/device_info.hpp"
#include "rt/task.hpp"

namespace vhb::clipboard {

class ClipboardSink {
 public:
  virtual ~ClipboardSink() = default;
  // Done, or a text for people saying why not; `sender` is the trusted device the item came from.
  virtual rt::Task<boost::system::result<void, std::string>> deliver(identity::DeviceInfo sender,
                                                                     ClipboardItem item) = 0;
};

}  // namespace vhb::clipboard
