#pragma once
// The checks every clipboard item passes before it is sent and again before
// it is applied, copied text turned into a link, and an item adapted to a
// peer whose app takes only text and links.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "clipboard/clipboard_content.hpp"
#include "clipboard/clipboard_item.hpp"
#include "error/shape.hpp"

namespace vhb::clipboard {

inline constexpr std::size_t kMaxClipboardTextBytes = 1'048'576;
inline constexpr std::size_t kMaxClipboardHtmlBytes = 4'194'304;
inline constexpr std::size_t kMaxClipboardPngBytes = 10'485'760;

class ClipboardError : public error::Shape<ClipboardError> {
 public:
  enum class Kind : std::uint8_t { invalid, peer_too_old };
  static constexpr error::KindText<Kind> kTexts[] = {
      {Kind::invalid, "{}"},
      {Kind::peer_too_old, "the other device's app is too old to receive {}; update it to the latest version"},
  };

  static ClipboardError invalid(std::string_view message);
  // `what` names what the peer cannot take ("images").
  static ClipboardError peer_too_old(std::string_view what);
};

// A link item when the text is one link and nothing else (white space around
// it allowed), the text unchanged otherwise.
ClipboardContent clipboard_content_from_text(std::string text);

// Nothing, or the first rule the content breaks.
std::optional<std::string> validate_clipboard_content(const ClipboardContent& content);

// Levels 0 and 1 take text and links only; 2 and above every kind.
boost::system::result<ClipboardItem, ClipboardError> prepare_clipboard_for_peer(const ClipboardItem& item,
                                                                                std::uint16_t level);

}  // namespace vhb::clipboard
