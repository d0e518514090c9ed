#pragma once
// Pointer and keyboard input injected into an X display through the XTest
// extension. One thread of its own owns its own connection to the display and
// performs every batch; callers await the answer on their own executor.
#include <boost/system/result.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "rt/task.hpp"

namespace vhb::platform {

enum class PointerButton : std::uint8_t { left, right, middle };

enum class NamedKey : std::uint8_t {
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

enum class MediaKey : std::uint8_t { play_pause, next, previous, volume_up, volume_down, mute };

// One step of pointer or keyboard input, as the display is given it: the
// caller has already bounded and cleaned every value.
struct InputAction {
  struct Move {  // relative, in pixels
    std::int32_t dx = 0;
    std::int32_t dy = 0;
  };
  struct MoveTo {  // ten-thousandths of the screen's width and height
    std::uint16_t x = 0;
    std::uint16_t y = 0;
  };
  struct Button {
    PointerButton button = PointerButton::left;
    bool down = false;
  };
  struct Click {
    PointerButton button = PointerButton::left;
  };
  struct Scroll {  // wheel steps
    std::int32_t dx = 0;
    std::int32_t dy = 0;
  };
  struct Text {
    std::string text;
  };
  struct Key {
    NamedKey key = NamedKey::enter;
  };
  struct Chord {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool meta = false;
    std::optional<NamedKey> key;
    std::optional<char32_t> ch;
  };
  struct Media {
    MediaKey key = MediaKey::play_pause;
  };

  std::variant<Move, MoveTo, Button, Click, Scroll, Text, Key, Chord, Media> value;
};

// Where a move_to of ten-thousandths puts the pointer on a screen of
// `width` x `height` pixels: x * width / 10000 and y * height / 10000
// (integer division, values above 10000 not clamped); a size of 0 in either
// direction counts as 1920 x 1080.
struct ScreenPoint {
  long x = 0;
  long y = 0;
  bool operator==(const ScreenPoint&) const = default;
};
ScreenPoint move_to_target(std::uint16_t x, std::uint16_t y, long width, long height);

// A connection to an X display with XTest, used from one thread only: the
// one that opened it performs every action and closes it.
class XTestDisplay {
 public:
  using Result = boost::system::result<void, std::string>;
  struct State;

  // Connects to `display` (empty: $DISPLAY); none when it cannot be reached or lacks XTest.
  static std::unique_ptr<XTestDisplay> open(const std::string& display = {});
  ~XTestDisplay();
  XTestDisplay(const XTestDisplay&) = delete;
  XTestDisplay& operator=(const XTestDisplay&) = delete;

  // One action, checked by a round trip: the display's refusal or the lost
  // connection is the error.
  Result apply(const InputAction& action);
  // The actions in order, up to the first that fails.
  Result perform(const std::vector<InputAction>& actions);
  bool connected() const;
  // Lets go of every button held and gives the spare keycodes their old meaning back.
  void release_all();

 private:
  explicit XTestDisplay(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

class XTestInput {
 public:
  // Connects to `display` (empty: $DISPLAY); none when it cannot be reached or lacks XTest.
  static std::unique_ptr<XTestInput> open(const std::string& display = {});
  ~XTestInput();
  XTestInput(const XTestInput&) = delete;
  XTestInput& operator=(const XTestInput&) = delete;

  // Performs the actions in order. MoveTo's ten-thousandths span the screen's
  // pixels; one scroll unit is one wheel step; text goes by keysym, through a
  // spare keycode for characters the keymap lacks.
  rt::Task<boost::system::result<void, std::string>> inject(std::vector<InputAction> actions);
  // False once the connection to the display has broken; injecting then fails.
  bool connected() const;
  // Lets go of every button held and gives the spare keycodes their old meaning back.
  rt::Task<void> release();

  class Worker;

 private:
  explicit XTestInput(std::unique_ptr<Worker> worker);
  std::unique_ptr<Worker> worker_;
};

}  // namespace vhb::platform
