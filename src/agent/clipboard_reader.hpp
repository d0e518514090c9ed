#pragma once
// How the agent reads this computer's clipboard when send_clipboard comes
// without a text.
#include <boost/system/result.hpp>
#include <functional>
#include <memory>

#include "clipboard/clipboard_content.hpp"
#include "clipboard/clipboard_read_error.hpp"

namespace vhb::clipboard {
class OsClipboard;
}

namespace vhb::agent {

using ClipboardReadFailure = clipboard::ClipboardReadError;
using ClipboardReader = std::function<boost::system::result<clipboard::ClipboardContent, ClipboardReadFailure>()>;

// Reads this desktop's clipboard (blocking: call it on the worker pool).
ClipboardReader desktop_clipboard_reader(std::shared_ptr<clipboard::OsClipboard> desktop);

}  // namespace vhb::agent
