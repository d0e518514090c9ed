#pragma once
// The X11 CLIPBOARD selection. One thread of its own owns its own connection
// to the display: it asks the owner for targets and data (INCR transfers
// included), serves our own offer to other programs while we own the
// selection, and watches owner changes through XFixes so that a read whose
// owner changed midway fails instead of mixing two owners' data.
#include <memory>
#include <string>

#include "platform/clipboard_access.hpp"

namespace vhb::platform {

class X11Clipboard final : public ClipboardAccess {
 public:
  // Connects to `display` (empty: $DISPLAY); none when it cannot be reached or lacks XFixes.
  static std::unique_ptr<X11Clipboard> open(const std::string& display = {});
  ~X11Clipboard() override;
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  ClipboardReadResult read(const ClipboardReadRules& rules) override;
  ClipboardWriteResult write(const ClipboardWrite& offer) override;
  bool connected() const override;

  class Worker;

 private:
  explicit X11Clipboard(std::unique_ptr<Worker> worker);
  std::unique_ptr<Worker> worker_;
};

}  // namespace vhb::platform
