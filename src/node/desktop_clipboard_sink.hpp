#pragma once
// Received clipboard items written to this desktop's X clipboard (slot 1 of
// PlatformServices), and the same clipboard read by the agent when the user
// sends the clipboard without a text.
#include <memory>
#include <string>

#include "clipboard/os_clipboard.hpp"
#include "feature/platform_services.hpp"
#include "rt/task.hpp"
#include "rt/worker_pool.hpp"

namespace vhb::node {

class SystemClipboardSink final : public feature::ClipboardSink {
 public:
  SystemClipboardSink(std::shared_ptr<clipboard::OsClipboard> clipboard, rt::WorkerPool workers)
      : clipboard_(std::move(clipboard)), workers_(std::move(workers)) {}
  // Written on the worker pool: the display may keep us waiting.
  rt::Task<feature::ServiceResult> deliver(identity::DeviceInfo sender, clipboard::ClipboardItem item) override;

 private:
  std::shared_ptr<clipboard::OsClipboard> clipboard_;
  rt::WorkerPool workers_;
};

// When `display` (empty: $DISPLAY) can be reached and has XFixes: its
// clipboard, whose writer is then in the sink slot. Otherwise none, and the
// slot keeps what it holds.
rt::Task<std::shared_ptr<clipboard::OsClipboard>> use_desktop_clipboard(feature::PlatformServices& services,
                                                                        rt::WorkerPool workers,
                                                                        std::string display = {});

}  // namespace vhb::node
