#pragma once
// This computer's clipboard: read into an item when the user sends the
// clipboard without typing a text, refusing what was marked private, and
// written with a received item. One lock orders every read and write of the
// process; the platform's clipboard instance is opened on first use and
// opened anew after a failed write or once its connection has broken.
#include <boost/system/result.hpp>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clipboard/clipboard_item.hpp"
#include "clipboard/clipboard_read_error.hpp"
#include "platform/clipboard_access.hpp"

namespace vhb::clipboard {

// Marker targets in the order that decides which name is reported.
inline constexpr std::array<std::string_view, 8> kPrivacyMarkers = {
    "ExcludeClipboardContentFromMonitorProcessing",
    "Clipboard Viewer Ignore",
    "org.nspasteboard.ConcealedType",
    "org.nspasteboard.TransientType",
    "com.agilebits.onepassword",
    "CanIncludeInClipboardHistory",
    "CanUploadToCloudClipboard",
    "x-kde-passwordManagerHint",
};

// Whether one offered marker (with its data, none when unreadable) marks the content private.
bool is_privacy_mark(std::string_view name, const std::optional<std::vector<std::uint8_t>>& data);
// The first marker of the table's order that marks the content private.
std::optional<std::string> find_concealed_marker(const std::vector<platform::ClipboardMarker>& markers);

// The rules a platform read follows: the table's markers, stopping at a mark;
// no image once a text and an HTML of at most 4 MiB were read.
platform::ClipboardReadRules clipboard_read_rules();
// The item an offer gives: rich text, an image, a text or link, rich text of
// HTML alone, first match wins.
boost::system::result<ClipboardItem, ClipboardReadError> item_from_offer(platform::ClipboardOffer offer);

using ClipboardOpener = std::function<std::unique_ptr<platform::ClipboardAccess>()>;

class OsClipboard {
 public:
  // `open` gives the platform's clipboard, or none where there is none.
  explicit OsClipboard(ClipboardOpener open) : open_(std::move(open)) {}

  boost::system::result<ClipboardItem, ClipboardReadError> read_os_clipboard();
  // An image is decoded first: PNG data that does not decode leaves the clipboard as it was.
  boost::system::result<void, std::string> write_os_clipboard(const ClipboardItem& item);

 private:
  platform::ClipboardAccess* instance();  // under the lock

  ClipboardOpener open_;
  // Reads and writes come from worker-pool jobs, several at once (the
  // clipboard sink's writes, the agent's reads).
  std::mutex mutex_;
  std::unique_ptr<platform::ClipboardAccess> instance_;
};

}  // namespace vhb::clipboard
