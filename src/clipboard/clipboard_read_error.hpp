#pragma once
// Why this computer's clipboard could not be read for sending: what the user is told.
#include <cstdint>

#include "error/shape.hpp"

namespace vhb::clipboard {

struct ClipboardReadError : error::Shape<ClipboardReadError> {
  enum class Kind : std::uint8_t {
    concealed,  // a password manager or another program marked it private; the text names the marker
    empty,
    other,  // the text is the failure's own
  };
  static constexpr error::KindText<Kind> kTexts[] = {
      {Kind::other, "{}"},
      {Kind::concealed, "the clipboard holds content a password manager marked as private ({}); it was not sent"},
      {Kind::empty, "the clipboard is empty"},
  };
  using Shape::Shape;
};

}  // namespace vhb::clipboard
