#pragma once
// Remote-input events: what another device asks this one to do with its
// pointer and keyboard. Each travels tagged by "t"; a tag this build does not
// know is Unknown, which the remote-input service ignores. In JSON an event is
// an object with "t" beside the variant's fields, or an array of the tag and
// the field values in order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "codec/codec.hpp"

namespace vhb::feature {

enum class MouseButton : std::uint8_t { left, right, middle };

enum class InputKey : std::uint8_t {
  enter,
  backspace,
  tab,
  escape,
  space,
  delete_,
  left,
  right,
  up,
  down,
  home,
  end,
  page_up,
  page_down,
  f1,
  f2,
  f3,
  f4,
  f5,
  f6,
  f7,
  f8,
  f9,
  f10,
  f11,
  f12,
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
      codec::variant(E::f10, "f10", "F10"), codec::variant(E::f11, "f11", "F11"), codec::variant(E::f12, "f12", "F12"));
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

// The variants of an event (InputEvent::Move ...), complete before the union holds them.
struct MoveEvent {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  bool operator==(const MoveEvent&) const = default;
};
struct MoveToEvent {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  bool operator==(const MoveToEvent&) const = default;
};
struct ButtonEvent {
  MouseButton button = MouseButton::left;
  bool down = false;
  bool operator==(const ButtonEvent&) const = default;
};
struct ClickEvent {
  MouseButton button = MouseButton::left;
  bool operator==(const ClickEvent&) const = default;
};
struct ScrollEvent {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  bool operator==(const ScrollEvent&) const = default;
};
struct TextEvent {
  std::string text{};
  bool operator==(const TextEvent&) const = default;
};
struct KeyEvent {
  InputKey key = InputKey::enter;
  bool operator==(const KeyEvent&) const = default;
};
struct ChordEvent {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool meta = false;
  std::optional<InputKey> key{};
  std::optional<char32_t> ch{};
  bool operator==(const ChordEvent&) const = default;
};
struct MediaEvent {
  MediaKey key = MediaKey::unknown;
  bool operator==(const MediaEvent&) const = default;
};
struct UnknownEvent {
  bool operator==(const UnknownEvent&) const = default;
};

struct InputEvent {
  using Move = MoveEvent;
  using MoveTo = MoveToEvent;
  using Button = ButtonEvent;
  using Click = ClickEvent;
  using Scroll = ScrollEvent;
  using Text = TextEvent;
  using Key = KeyEvent;
  using Chord = ChordEvent;
  using Media = MediaEvent;
  using Unknown = UnknownEvent;

  std::variant<Move, MoveTo, Button, Click, Scroll, Text, Key, Chord, Media, Unknown> value;
  bool operator==(const InputEvent&) const = default;

  // The "t" tag: "move", "move_to", "button", "click", "scroll", "text",
  // "key", "chord", "media"; Unknown has none and gives "unknown".
  std::string_view tag_name() const;
  // The position of the tag's variant (0 to 8); any other tag is 9, Unknown.
  static std::size_t tag_index(std::string_view tag);

  // The event as it is to be injected, or none when it is not to be: moves
  // and scrolls clamped, positions capped, texts cleaned of control
  // characters and cut, chords reduced to what they can mean, Unknown and
  // unknown media keys dropped. Whatever a peer sends, injection only ever
  // sees bounded values.
  static std::optional<InputEvent> sanitize(InputEvent event);
};

// Bounds that sanitize applies.
inline constexpr std::int32_t kMaxMoveStep = 2000;
inline constexpr std::uint16_t kMaxPosition = 10000;
inline constexpr std::int32_t kMaxScrollStep = 50;
inline constexpr std::size_t kMaxTextChars = 256;

// The payload of an InputEvents message: a map of one entry, "events".
struct InputEventsPayload {
  std::vector<InputEvent> events{};
  bool operator==(const InputEventsPayload&) const = default;
};

// An event's names are read from buffered content: the one-member object form
// takes {} as well as null for its value. In CBOR a name may come as a byte string.
inline constexpr codec::EnumForms kEventEnumForms{.empty_object_as_unit = true, .bytes_as_name = true};
using EventButtonCodec = codec::EnumCodec<MouseButton, kEventEnumForms>;
using EventKeyCodec = codec::EnumCodec<InputKey, kEventEnumForms>;
using EventMediaKeyCodec =
    codec::EnumCodec<MediaKey, codec::EnumForms{.empty_object_as_unit = true,
                                                .fallback = codec::variant_index(MediaKey::unknown),
                                                .bytes_as_name = true}>;

// Each variant's fields, named for the texts of their refusals
// ("struct variant InputEvent::Move with 2 elements").
constexpr auto codec_record(codec::tag<InputEvent::Move>) {
  using V = InputEvent::Move;
  return codec::record<V>("variant InputEvent::Move", codec::field("dx", &V::dx), codec::field("dy", &V::dy));
}
constexpr auto codec_record(codec::tag<InputEvent::MoveTo>) {
  using V = InputEvent::MoveTo;
  return codec::record<V>("variant InputEvent::MoveTo", codec::field("x", &V::x), codec::field("y", &V::y));
}
constexpr auto codec_record(codec::tag<InputEvent::Button>) {
  using V = InputEvent::Button;
  return codec::record<V>("variant InputEvent::Button", codec::field<EventButtonCodec>("button", &V::button),
                          codec::field("down", &V::down));
}
constexpr auto codec_record(codec::tag<InputEvent::Click>) {
  using V = InputEvent::Click;
  return codec::record<V>("variant InputEvent::Click", codec::field<EventButtonCodec>("button", &V::button));
}
constexpr auto codec_record(codec::tag<InputEvent::Scroll>) {
  using V = InputEvent::Scroll;
  return codec::record<V>("variant InputEvent::Scroll", codec::field("dx", &V::dx), codec::field("dy", &V::dy));
}
constexpr auto codec_record(codec::tag<InputEvent::Text>) {
  using V = InputEvent::Text;
  return codec::record<V>("variant InputEvent::Text", codec::field("text", &V::text));
}
constexpr auto codec_record(codec::tag<InputEvent::Key>) {
  using V = InputEvent::Key;
  return codec::record<V>("variant InputEvent::Key", codec::field<EventKeyCodec>("key", &V::key));
}
// Every field defaults; key and ch are left out when absent, never null.
constexpr auto codec_record(codec::tag<InputEvent::Chord>) {
  using V = InputEvent::Chord;
  constexpr codec::FieldOptions d{.default_if_missing = true};
  constexpr codec::FieldOptions left_out{.default_if_missing = true, .omit_if_none = true};
  return codec::record<V>(
      "variant InputEvent::Chord", codec::field("ctrl", &V::ctrl, d), codec::field("alt", &V::alt, d),
      codec::field("shift", &V::shift, d), codec::field("meta", &V::meta, d),
      codec::field<codec::OptionalOf<EventKeyCodec>>("key", &V::key, left_out), codec::field("ch", &V::ch, left_out));
}
constexpr auto codec_record(codec::tag<InputEvent::Media>) {
  using V = InputEvent::Media;
  return codec::record<V>("variant InputEvent::Media", codec::field<EventMediaKeyCodec>("key", &V::key));
}

constexpr auto codec_record(codec::tag<InputEventsPayload>) {
  using P = InputEventsPayload;
  return codec::record<P>("struct InputEvents", codec::field("events", &P::events));
}

}  // namespace vhb::feature

// A tagged union, which the record descriptions cannot express: "t" first
// when written, anywhere in an object when read, or first in the array form;
// then the variant's own description. An unknown tag is Unknown: its object
// members are skipped, and its array form carries values only where the
// reader allows it (ValueReader::fallback_takes_values).
template <>
struct vhb::codec::Codec<vhb::feature::InputEvent> {
  static void write(ValueWriter& w, const vhb::feature::InputEvent& v);
  static Result<void> read(ValueReader& r, vhb::feature::InputEvent& out);
};
