#pragma once
// How the agent reads this computer's clipboard when send_clipboard comes
// without a text.
#include <boost/system/result.hpp>
#include <functional>

#include "clipboard/clipboard_content.hpp"
#include "clipboard/clipboard_read_error.hpp"

namespace vhb::agent {

using ClipboardReadFailure = clipboard::ClipboardReadError;
using ClipboardReader = std::function<boost::system::result<clipboard::ClipboardContent, ClipboardReadFailure>()>;

}  // namespace vhb::agent
