#pragma once
// Remote-input events: what another device asks this one to do with its
// pointer and keyboard. Each travels tagged by "t"; a tag this build does not
// know is Unknown, which the remote-input service ignores.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "codec/codec.hpp"

namespace vhb::feature {

enum class MouseButton : std::uint8_t { left, right, middle };

enum class InputKey : std::uint8_t {
  enter, backspace, tab, escape, space, delete_, left, right, up, down, home, end, page_up, page_down,
  f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
};

// A name outside the list reads as unknown.
enum class MediaKey : std::uint8_t { play_pause, next, previous, volume_up, volume_down, mute, unknown };

constexpr auto codec_enum(codec::tag<MouseButton>) {
  using E = MouseButton;
  return codec::enumeration<E>("MouseButton", codec::variant(E::left, "left", "Left"),
                               codec::variant(E::right, "right", "Right"),
                               codec::variant(E::middle, "middle", "Middle"));
}

constexpr auto codec_enum(codec::tag<InputKey>) {
  using E = InputKey;
  return codec::enumeration<E>(
      "InputKey", codec::variant(E::enter, "enter", "Enter"), codec::variant(E::backspace, "backspace", "Backspace"),
      codec::variant(E::tab, "tab", "Tab"), codec::variant(E::escape, "escape", "Escape"),
      codec::variant(E::space, "space", "Space"), codec::variant(E::delete_, "delete", "Delete"),
      codec::variant(E::left, "left", "Left"), codec::variant(E::right, "right", "Right"),
      codec::variant(E::up, "up", "Up"), codec::variant(E::down, "down", "Down"),
      codec::variant(E::home, "home", "Home"), codec::variant(E::end, "end", "End"),
      codec::variant(E::page_up, "page_up", "PageUp"), codec::variant(E::page_down, "page_down", "PageDown"),
      codec::variant(E::f1, "f1", "F1"), codec::variant(E::f2, "f2", "F2"), codec::variant(E::f3, "f3", "F3"),
      codec::variant(E::f4, "f4", "F4"), codec::variant(E::f5, "f5", "F5"), codec::variant(E::f6, "f6", "F6"),
      codec::variant(E::f7, "f7", "F7"), codec::variant(E::f8, "f8", "F8"), codec::variant(E::f9, "f9", "F9"),
      codec::variant(E::f10, "f10", "F10"), codec::variant(E::f11, "f11", "F11"),
      codec::variant(E::f12, "f12", "F12"));
}

constexpr auto codec_enum(codec::tag<MediaKey>) {
  using E = MediaKey;
  return codec::enumeration<E>(
      "MediaKey", codec::variant(E::play_pause, "play_pause", "PlayPause"), codec::variant(E::next, "next", "Next"),
      codec::variant(E::previous, "previous", "Previous"), codec::variant(E::volume_up, "volume_up", "VolumeUp"),
      codec::variant(E::volume_down, "volume_down", "VolumeDown"), codec::variant(E::mute, "mute", "Mute"),
      codec::variant(E::unknown, "unknown", "Unknown"));
}

// The media key of `name`; any name outside the list is unknown.
MediaKey media_key_from_name(std::string_view name);

struct InputEvent {
  struct Move {
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    bool operator==(const Move&) const = default;
  };
  struct MoveTo {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    bool operator==(const MoveTo&) const = default;
  };
  struct Button {
    MouseButton button = MouseButton::left;
    bool down = false;
    bool operator==(const Button&) const = default;
  };
  struct Click {
    MouseButton button = MouseButton::left;
    bool operator==(const Click&) const = default;
  };
  struct Scroll {
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    bool operator==(const Scroll&) const = default;
  };
  struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
  };
  struct Key {
    InputKey key = InputKey::enter;
    bool operator==(const Key&) const = default;
  };
  struct Chord {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool meta = false;
    std::optional<InputKey> key;
    std::optional<char32_t> ch;
    bool operator==(const Chord&) const = default;
  };
  struct Media {
    MediaKey key = MediaKey::unknown;
    bool operator==(const Media&) const = default;
  };
  struct Unknown {
    bool operator==(const Unknown&) const = default;
  };

  std::variant<Move, MoveTo, Button, Click, Scroll, Text, Key, Chord, Media, Unknown> value;
  bool operator==(const InputEvent&) const = default;

  // The "t" tag: "move", "move_to", "button", "click", "scroll", "text",
  // "key", "chord", "media"; Unknown has none and gives "unknown".
  std::string_view tag_name() const;
  // The position of the tag's variant (0 to 8); any other tag is 9, Unknown.
  static std::size_t tag_index(std::string_view tag);
};

}  // namespace vhb::feature
