#pragma once
// The capture half of screen-edge crossing, as a pure state machine: the
// hook thread feeds it every keyboard and mouse event of the desktop and
// carries out its answer (let the event through or swallow it, and where to
// put the system pointer). While no crossing is set up everything passes.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "feature/edge_crossing.hpp"
#include "feature/input_event.hpp"

namespace vhb::edge {

using feature::EdgeSide;

struct EdgeEntered {};
struct EdgeLeft {};
using EdgeSignal = std::variant<feature::InputEvent, EdgeEntered, EdgeLeft>;

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

// The record that exists while a crossing is set up.
struct EdgeHookState {
  std::set<std::uint32_t> pressed_keys;  // by the hook's raw key code
  Point park;
  // Hands one signal to the crossing task without waiting; dropped once the
  // task has gone. Dropping the state closes the task's channel.
  std::function<void(EdgeSignal)> signals;
  feature::EdgeCrossing geometry;
  std::uint8_t local_buttons = 0;
  std::uint8_t remote_buttons = 0;
  bool ctrl = false, alt = false, shift = false, meta = false;
};

// The process-wide hook slot.
struct HookSlot {
  std::mutex mutex;
  std::optional<EdgeHookState> state;
};

// The remote meaning of a key.
struct NamedKey {
  feature::InputKey key;
};
struct CharKey {
  char32_t ch;
};
enum class Modifier : std::uint8_t { ctrl, alt, shift, meta, scroll_lock };
struct Unmapped {};
using EdgeKey = std::variant<NamedKey, Modifier, CharKey, Unmapped>;

// A key by its evdev code (an X keycode less 8), named as on a US keyboard.
EdgeKey edge_key_from_evdev(std::uint32_t code);

enum class Button : std::uint8_t { left, right, middle, other };

struct KeyDown {
  std::uint32_t code;
  std::optional<std::string> text;  // what the key types under the current layout
};
struct KeyUp {
  std::uint32_t code;
};
struct ButtonDown {
  Button button;
};
struct ButtonUp {
  Button button;
};
struct PointerMove {
  double x;
  double y;
};
struct Wheel {
  std::int64_t horizontal;  // whole notches; positive vertical: away from the user
  std::int64_t vertical;
};
using HookEvent = std::variant<KeyDown, KeyUp, ButtonDown, ButtonUp, PointerMove, Wheel>;

struct HookAnswer {
  bool swallow = false;
  // Where to put the system pointer once the slot is released.
  std::optional<Point> warp;
};

// Decides one event under the slot's lock.
HookAnswer edge_hook_callback(HookSlot& slot, const HookEvent& event);

// The escape step: the pointer comes home without releasing buttons held on
// the other PC; gives the centre of the screen, none when it was local.
// Called with the slot locked.
std::optional<Point> take_edge_warp(EdgeHookState& state);

// The centre of the geometry's rectangle, halves truncated toward zero.
Point edge_centre(const feature::EdgeCrossing& geometry);

}  // namespace vhb::edge
