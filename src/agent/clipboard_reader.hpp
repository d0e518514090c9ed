#pragma once
// How the agent reads this computer's clipboard when send_clipboard comes
// without a text.
#include <boost/system/result.hpp>
#include <cstdint>
#include <functional>
#include <string>

#include "clipboard/clipboard_content.hpp"

namespace vhb::agent {

// Why this computer's clipboard could not be read for sending.
struct ClipboardReadFailure {
  enum class Kind : std::uint8_t {
    concealed,  // a password manager marked it private; `text` names the format that did
    empty,
    other,  // `text` is the failure's own
  };
  Kind kind = Kind::other;
  std::string text;
};
using ClipboardReader = std::function<boost::system::result<clipboard::ClipboardContent, ClipboardReadFailure>()>;

}  // namespace vhb::agent
