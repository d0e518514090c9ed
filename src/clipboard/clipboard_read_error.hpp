#pragma once
// Why this computer's clipboard could not be read for sending.
#include <cstdint>
#include <string>

namespace vhb::clipboard {

struct ClipboardReadError {
  enum class Kind : std::uint8_t {
    concealed,  // a password manager or another program marked it private; `text` names the marker
    empty,
    other,  // `text` is the failure's own
  };
  Kind kind = Kind::other;
  std::string text;
  // What the user is told.
  std::string display() const;
  bool operator==(const ClipboardReadError&) const = default;
};

}  // namespace vhb::clipboard
