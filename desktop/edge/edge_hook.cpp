/*
 * Decides for each input event whether this desktop keeps it or it is swallowed and queued for the
 * other PC. Everything turns on geometry.active: while it is false, moves are tested for entering
 * the edge; while it is true, the pointer sits at the park point and moves are read as offsets
 * from it. Keys and buttons are remembered by the side they were pressed on, so that a release
 * goes where its press went. edge_hook_callback holds the slot's lock throughout, and the helpers
 * rely on that.
 */
#include "edge/edge_hook.hpp"

#include <cmath>
#include <limits>

namespace vhb::edge {

namespace {

using feature::InputEvent;
using feature::InputKey;
using feature::MouseButton;

// Runs under the slot's lock, so the receiver must neither wait nor lock the slot again. Without a
// receiver the signal is dropped.
void queue(EdgeHookState& s, EdgeSignal signal) {
  if (s.signals) s.signals(std::move(signal));
}

std::uint8_t button_bit(Button b) {
  switch (b) {
    case Button::left: return 1;
    case Button::right: return 2;
    case Button::middle: return 4;
    case Button::other: return 0;
  }
  return 0;
}

// Button::other would come out as left, but edge_hook_callback returns before it gets here.
MouseButton mouse_button(Button b) {
  return b == Button::right ? MouseButton::right : b == Button::middle ? MouseButton::middle : MouseButton::left;
}

// Rounds halves away from zero (2.5 gives 3, -2.5 gives -3) and clamps, since casting a NaN or an
// out-of-range double to an integer is undefined.
std::int32_t to_pixel(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (r >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

// One control character rejects the whole text. Going byte by byte works on UTF-8 because the
// bytes of longer sequences are all 0x80 or above: C3 A9 passes, C2 85 does not.
bool printable(const std::optional<std::string>& text) {
  if (!text || text->empty()) return false;
  for (std::size_t i = 0; i < text->size();) {
    const auto c = static_cast<unsigned char>((*text)[i]);
    if (c < 0x20 || c == 0x7f) return false;
    // U+0080 to U+009F: C2 80 .. C2 9F.
    if (c == 0xC2 && i + 1 < text->size()) {
      const auto n = static_cast<unsigned char>((*text)[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return false;
    }
    ++i;
  }
  return true;
}

// Shift and meta come from the tracked state; ctrl and alt are passed in by the caller.
InputEvent chord(const EdgeHookState& s, bool ctrl, bool alt, std::optional<InputKey> key, std::optional<char32_t> ch) {
  return InputEvent{InputEvent::Chord{ctrl, alt, s.shift, s.meta, key, ch}};
}

// A press while the pointer is on the other PC: at most one event.
std::optional<InputEvent> remote_press(const EdgeHookState& s, const EdgeKey& key,
                                       const std::optional<std::string>& text) {
  const auto* named = std::get_if<NamedKey>(&key);
  const auto* character = std::get_if<CharKey>(&key);
  // With ctrl or alt held the key itself is sent, not the text it types: Ctrl and evdev code 46
  // give a chord with 'c'.
  if (s.ctrl || s.alt) {
    if (character) return chord(s, s.ctrl, s.alt, std::nullopt, character->ch);
    if (named) return chord(s, s.ctrl, s.alt, named->key, std::nullopt);
    return std::nullopt;
  }
  if (std::holds_alternative<Unmapped>(key)) {
    // There is no key name to put in a chord, so with meta held nothing is sent.
    if (s.meta || !printable(text)) return std::nullopt;
    return InputEvent{InputEvent::Text{*text}};
  }
  if (character) {
    if (s.meta) return chord(s, false, false, std::nullopt, character->ch);
    if (!printable(text)) return std::nullopt;
    // Sends what the local layout typed, not the US name. On a German layout code 21 is named 'y'
    // here but goes out as "z". Shift needs no chord, as the text already shows it.
    return InputEvent{InputEvent::Text{*text}};
  }
  if (named) {
    // A named key has no text that could carry shift, so Shift+Left goes as a chord.
    if (s.shift || s.meta) return chord(s, false, false, named->key, std::nullopt);
    return InputEvent{InputEvent::Key{named->key}};
  }
  // Modifiers end up here: they send nothing themselves and travel inside chords.
  return std::nullopt;
}

HookAnswer on_move(EdgeHookState& s, std::int32_t x, std::int32_t y) {
  if (!s.geometry.active) {
    auto step = feature::edge_try_enter(s.geometry, x, y);
    const auto* enter = std::get_if<feature::EdgeEnter>(&step);
    if (!enter) return {};
    queue(s, enter->event);
    queue(s, EdgeEntered{});
    return {true, s.park};
  }
  // Putting the pointer back on the park point shows up as a move too; it carries no motion and is
  // swallowed.
  if (Point{x, y} == s.park) return {true, std::nullopt};
  // Offsets count from the park point because the hook thread returns the pointer there after a
  // move. With park (960, 540), a report of (965, 538) is motion (5, -2).
  const std::int32_t dx = x - s.park.x;
  const std::int32_t dy = y - s.park.y;
  auto step = feature::edge_apply_motion(s.geometry, dx, dy);
  if (const auto* forward = std::get_if<feature::EdgeForward>(&step)) {
    queue(s, forward->event);
    return {true, std::nullopt};
  }
  if (const auto* exit = std::get_if<feature::EdgeExit>(&step)) {
    // Buttons still held on the other PC are released before EdgeLeft, or they would stay down
    // there once the pointer is home.
    for (Button b : {Button::left, Button::right, Button::middle}) {
      if (s.remote_buttons & button_bit(b)) queue(s, InputEvent{InputEvent::Button{mouse_button(b), false}});
    }
    s.remote_buttons = 0;
    queue(s, EdgeLeft{});
    return {true, Point{exit->x, exit->y}};
  }
  return {true, std::nullopt};
}

HookAnswer on_key(EdgeHookState& s, std::uint32_t code, bool press, const std::optional<std::string>& text) {
  const EdgeKey key = edge_key_from_evdev(code);
  // Modifiers are tracked on both sides, so one pressed before the crossing still counts in a
  // chord after it.
  if (const auto* m = std::get_if<Modifier>(&key)) {
    if (*m == Modifier::ctrl) s.ctrl = press;
    if (*m == Modifier::alt) s.alt = press;
    if (*m == Modifier::shift) s.shift = press;
    if (*m == Modifier::meta) s.meta = press;
  }
  const bool remote = s.geometry.active;
  if (!press) {
    // A key pressed here before the crossing is released here too, or this desktop would keep it
    // down. The release is swallowed only when the press was not local.
    const bool was_local = s.pressed_keys.erase(code) > 0;
    return {remote && !was_local, std::nullopt};
  }
  if (remote) {
    const auto* m = std::get_if<Modifier>(&key);
    const auto* named = std::get_if<NamedKey>(&key);
    // Scroll Lock or Ctrl+Alt+Backspace brings the pointer home; the press is swallowed and not
    // sent on.
    const bool escape =
        (m && *m == Modifier::scroll_lock) || (named && named->key == InputKey::backspace && s.ctrl && s.alt);
    if (escape) return {true, take_edge_warp(s)};
    if (auto event = remote_press(s, key, text)) queue(s, std::move(*event));
    return {true, std::nullopt};
  }
  s.pressed_keys.insert(code);
  return {};
}

}  // namespace

Point edge_centre(const feature::EdgeCrossing& g) { return {g.left + g.width / 2, g.top + g.height / 2}; }

std::optional<Point> take_edge_warp(EdgeHookState& s) {
  if (!s.geometry.active) return std::nullopt;
  // Only the active flag falls. The record stays, so the pointer can cross again, unlike after
  // stop_edge_crossing.
  s.geometry.active = false;
  s.remote_buttons = 0;
  queue(s, EdgeLeft{});
  return edge_centre(s.geometry);
}

HookAnswer edge_hook_callback(HookSlot& slot, const HookEvent& event) {
  // Other buttons pass through in either state, without touching the lock.
  if (const auto* b = std::get_if<ButtonDown>(&event); b && b->button == Button::other) return {};
  if (const auto* b = std::get_if<ButtonUp>(&event); b && b->button == Button::other) return {};
  // Held to the end, so a stop on another thread cannot drop the record in the middle of an event.
  std::lock_guard lock(slot.mutex);
  if (!slot.state) return {};
  EdgeHookState& s = *slot.state;
  if (const auto* m = std::get_if<PointerMove>(&event)) return on_move(s, to_pixel(m->x), to_pixel(m->y));
  if (const auto* w = std::get_if<Wheel>(&event)) {
    if (!s.geometry.active) return {};
    // Keeps the low 32 bits of each count. The vertical sign is flipped, so one notch away from
    // the user goes out as -1; negating as unsigned avoids overflow at the smallest value.
    const auto h = static_cast<std::int32_t>(static_cast<std::uint32_t>(w->horizontal));
    const auto v = static_cast<std::int32_t>(static_cast<std::uint32_t>(w->vertical));
    queue(s, InputEvent{InputEvent::Scroll{h, static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(v))}});
    return {true, std::nullopt};
  }
  if (const auto* p = std::get_if<ButtonDown>(&event)) {
    const auto bit = button_bit(p->button);
    if (!s.geometry.active) {
      s.local_buttons |= bit;
      return {};
    }
    s.remote_buttons |= bit;
    queue(s, InputEvent{InputEvent::Button{mouse_button(p->button), true}});
    return {true, std::nullopt};
  }
  if (const auto* r = std::get_if<ButtonUp>(&event)) {
    const auto bit = button_bit(r->button);
    // A drag begun here ends here: with left pressed locally, local_buttons is 1, and its release
    // after crossing matches that bit, passes through and clears it.
    if (!s.geometry.active || (s.local_buttons & bit)) {
      s.local_buttons &= static_cast<std::uint8_t>(~bit);
      return {};
    }
    s.remote_buttons &= static_cast<std::uint8_t>(~bit);
    queue(s, InputEvent{InputEvent::Button{mouse_button(r->button), false}});
    return {true, std::nullopt};
  }
  if (const auto* k = std::get_if<KeyDown>(&event)) return on_key(s, k->code, true, k->text);
  // KeyUp is the one alternative left, so this get cannot throw.
  const auto& k = std::get<KeyUp>(event);
  return on_key(s, k.code, false, std::nullopt);
}

// Codes sharing a result are a main key and its keypad or right-hand twin, such as 28 and 96 for
// enter, so the other PC cannot tell them apart.
EdgeKey edge_key_from_evdev(std::uint32_t code) {
  using K = InputKey;
  switch (code) {
    case 28:
    case 96: return NamedKey{K::enter};
    case 14: return NamedKey{K::backspace};
    case 15: return NamedKey{K::tab};
    case 1: return NamedKey{K::escape};
    case 57: return NamedKey{K::space};
    case 111:
    case 83: return NamedKey{K::delete_};
    case 105: return NamedKey{K::left};
    case 106: return NamedKey{K::right};
    case 103: return NamedKey{K::up};
    case 108: return NamedKey{K::down};
    case 102: return NamedKey{K::home};
    case 107: return NamedKey{K::end};
    case 104: return NamedKey{K::page_up};
    case 109: return NamedKey{K::page_down};
    case 59: return NamedKey{K::f1};
    case 60: return NamedKey{K::f2};
    case 61: return NamedKey{K::f3};
    case 62: return NamedKey{K::f4};
    case 63: return NamedKey{K::f5};
    case 64: return NamedKey{K::f6};
    case 65: return NamedKey{K::f7};
    case 66: return NamedKey{K::f8};
    case 67: return NamedKey{K::f9};
    case 68: return NamedKey{K::f10};
    case 87: return NamedKey{K::f11};
    case 88: return NamedKey{K::f12};
    case 29:
    case 97: return Modifier::ctrl;
    case 56:
    case 100: return Modifier::alt;
    case 42:
    case 54: return Modifier::shift;
    case 125:
    case 126: return Modifier::meta;
    case 70: return Modifier::scroll_lock;
    case 41: return CharKey{U'`'};
    case 12: return CharKey{U'-'};
    case 13: return CharKey{U'='};
    case 26: return CharKey{U'['};
    case 27: return CharKey{U']'};
    case 39: return CharKey{U';'};
    case 40: return CharKey{U'\''};
    case 43: return CharKey{U'\\'};
    case 51: return CharKey{U','};
    case 52: return CharKey{U'.'};
    case 53: return CharKey{U'/'};
    default: break;
  }
  // Codes 2 to 10 are '1' to '9'; zero follows nine on the row, so 11 is handled apart.
  if (code >= 2 && code <= 10) return CharKey{static_cast<char32_t>(U'1' + (code - 2))};
  if (code == 11) return CharKey{U'0'};
  // The letter rows of a US keyboard.
  static constexpr const char* kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static constexpr std::uint32_t kRowStart[] = {16, 30, 44};
  for (int r = 0; r < 3; ++r) {
    const std::string_view row = kRows[r];
    // Code 35 falls in the row starting at 30, and index 5 gives 'h'. The rows do not touch, so
    // codes in the gaps match none.
    if (code >= kRowStart[r] && code < kRowStart[r] + row.size())
      return CharKey{static_cast<char32_t>(row[code - kRowStart[r]])};
  }
  // Code 86, the extra key beside left shift on ISO keyboards, ends here; remote_press can then
  // only send the text it types.
  return Unmapped{};
}

}  // namespace vhb::edge
