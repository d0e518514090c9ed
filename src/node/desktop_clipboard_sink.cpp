/*
 * Connects the X clipboard to the node's clipboard slot. use_desktop_clipboard opens a connection
 * on the worker pool and, if that works, builds one shared OsClipboard that goes both to the sink
 * and back to the caller. The sink then writes each delivered item on the same pool.
 */
#include "node/desktop_clipboard_sink.hpp"

#include <utility>

#include "log/log.hpp"
#include "node/node.hpp"
#include "platform/x11_clipboard.hpp"

namespace vhb::node {

rt::Task<feature::ServiceResult> SystemClipboardSink::deliver(identity::DeviceInfo, clipboard::ClipboardItem item) {
  auto writing = rt::run_blocking(
      workers_, [clipboard = clipboard_, item = std::move(item)] { return clipboard->write_os_clipboard(item); });
  auto written = co_await std::move(writing);
  if (!written) co_return feature::ServiceResult(boost::system::in_place_error, "the clipboard writer has stopped");
  co_return std::move(*written);
}

rt::Task<std::shared_ptr<clipboard::OsClipboard>> use_desktop_clipboard(feature::PlatformServices& services,
                                                                        rt::WorkerPool workers, std::string display) {
  // Connecting may wait on the display server: off the network thread.
  auto opening = rt::run_blocking(workers, [display] { return platform::X11Clipboard::open(display); });
  auto opened = co_await std::move(opening);
  if (!opened || !*opened) {
    VHB_LOG_INFO(kLogTarget, "no X display with XFixes; this computer's clipboard is not used");
    co_return nullptr;
  }
  // The connection just made serves first; after a failed write a new one is made.
  auto first = std::make_shared<std::unique_ptr<platform::X11Clipboard>>(std::move(*opened));
  // The first call hands over the open connection and leaves `*first` null, so each later call
  // opens a new one. The connection is move-only; holding it through a shared_ptr keeps this
  // lambda copyable.
  auto clipboard =
      std::make_shared<clipboard::OsClipboard>([first, display]() -> std::unique_ptr<platform::ClipboardAccess> {
        if (*first) return std::move(*first);
        return platform::X11Clipboard::open(display);
      });
  services.clipboard_sink = std::make_shared<SystemClipboardSink>(clipboard, std::move(workers));
  co_return clipboard;
}

}  // namespace vhb::node
