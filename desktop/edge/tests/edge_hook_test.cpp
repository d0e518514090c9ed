// The hook's decisions as tables of events and what they queue.
#include <gtest/gtest.h>

#include "codec/api.hpp"
#include "edge/edge_hook.hpp"
#include "rt/mpsc.hpp"

namespace vhb::edge {
namespace {

using feature::InputEvent;
using feature::InputKey;

// evdev codes used below.
constexpr std::uint32_t kA = 30, kC = 46, kE = 18, kTab = 15, kSpace = 57, kEnter = 28, kEscape = 1, kCtrl = 29,
                        kShift = 42, kAltGr = 100, kMeta = 125, kScroll = 70, kBackspace = 14, kAlt = 56, kKp1 = 79;

// A crossing set up at the right side of a 1920x1080 desktop, with the pointer still local. The
// callback queues signals synchronously into the channel, so a test can drain right after an event
// without a thread or an event loop.
class Hook {
 public:
  Hook() {
    auto [tx, rx] = rt::unbounded_channel<EdgeSignal>();
    rx_ = std::move(rx);
    EdgeHookState s;
    s.park = {960, 540};
    s.signals = [tx = std::move(tx)](EdgeSignal signal) mutable { (void)tx.offer(std::move(signal)); };
    s.geometry = {0, 0, 1920, 1080, 0, 0, feature::EdgeSide::right, false};
    slot_.state = std::move(s);
  }
  HookAnswer on(const HookEvent& e) { return edge_hook_callback(slot_, e); }
  // Reaches the last column and discards the move_to and Entered this queues, so that a test sees
  // just what its own events add.
  void cross() {
    on(PointerMove{1919, 540});
    drain();
  }
  // Each queued signal as text.
  std::vector<std::string> drain() {
    std::vector<std::string> out;
    // Stops at the first empty take instead of waiting, so it returns what is queued at this
    // moment.
    while (auto s = rx_.take()) {
      if (std::holds_alternative<EdgeEntered>(*s)) out.push_back("Entered");
      else if (std::holds_alternative<EdgeLeft>(*s)) out.push_back("Left");
      else out.push_back(codec::to_json(std::get<InputEvent>(*s)));
    }
    return out;
  }
  HookSlot slot_;
  rt::Receiver<EdgeSignal> rx_;
};

TEST(EdgeHook, NoCrossingPassesEverything) {
  // A slot without a state has no crossing to consult; even Scroll Lock and the edge position
  // pass.
  HookSlot empty;
  for (const HookEvent& e :
       {HookEvent{KeyDown{kScroll, {}}}, HookEvent{KeyDown{kBackspace, {}}}, HookEvent{PointerMove{1919, 5}},
        HookEvent{ButtonDown{Button::left}}, HookEvent{Wheel{0, 1}}}) {
    auto a = edge_hook_callback(empty, e);
    EXPECT_FALSE(a.swallow);
    EXPECT_FALSE(a.warp);
  }
}

TEST(EdgeHook, CrossingMovesAndComingBack) {
  Hook h;
  EXPECT_FALSE(h.on(PointerMove{1000, 540}).swallow);
  // Positions may be fractional: 1919.4 lies in the last column and crosses.
  auto a = h.on(PointerMove{1919.4, 540});
  EXPECT_TRUE(a.swallow);
  EXPECT_EQ(a.warp, (Point{960, 540}));
  EXPECT_EQ(h.drain(), (std::vector<std::string>{R"({"t":"move_to","x":0,"y":5000})", "Entered"}));
  // The warp to the park point comes back as a pointer event. It is swallowed but queues nothing,
  // since its distance from the park is zero.
  EXPECT_TRUE(h.on(PointerMove{960, 540}).swallow);
  EXPECT_TRUE(h.drain().empty()) << "the park echo";
  // Measured from the park point: 965 - 960 = 5 and 538 - 540 = -2.
  EXPECT_TRUE(h.on(PointerMove{965, 538}).swallow);
  EXPECT_EQ(h.drain(), (std::vector<std::string>{R"({"t":"move","dx":5,"dy":-2})"}));
  h.on(ButtonDown{Button::left});
  // A notch of +1 in the hook's terms goes out as dy -1.
  EXPECT_TRUE(h.on(Wheel{0, 1}).swallow);
  EXPECT_EQ(h.drain(), (std::vector<std::string>{R"({"t":"button","button":"left","down":true})",
                                                 R"({"t":"scroll","dx":0,"dy":-1})"}));
  // The steps across add up to 5 - 10 = -5, back past the side the pointer entered by. It lands on
  // 1918, one column short of the edge so that it does not cross again, and at 540 - 2 = 538. The
  // button still held over there is released before Left.
  a = h.on(PointerMove{950, 540});
  EXPECT_EQ(a.warp, (Point{1918, 538}));
  EXPECT_EQ(h.drain(), (std::vector<std::string>{R"({"t":"button","button":"left","down":false})", "Left"}));
}

TEST(EdgeHook, ButtonHeldWhileCrossingStaysLocal) {
  Hook h;
  EXPECT_FALSE(h.on(ButtonDown{Button::left}).swallow);
  h.cross();
  // The press went to a local application, so its release must too, or that application would see
  // the button held on.
  EXPECT_FALSE(h.on(ButtonUp{Button::left}).swallow);
  EXPECT_TRUE(h.drain().empty());
  EXPECT_FALSE(h.on(ButtonDown{Button::other}).swallow);
}

TEST(EdgeHook, KeysOnTheOtherPc) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> held;
    std::uint32_t key;
    std::optional<std::string> text;
    std::vector<std::string> queued;
  };
  // Shift alone leaves the layout's text in charge; ctrl, alt or meta make a chord from the key's
  // own character, so ctrl+shift+a carries "a" and not "A". Keys with a name, such as space and
  // enter, go by name even when they come with text. A keypad digit has no character for a chord
  // and queues nothing under ctrl.
  const std::vector<Case> cases = {
      {"shift+a is the layout's text", {kShift}, kA, "A", {R"({"t":"text","text":"A"})"}},
      {"ctrl+shift+a is a chord",
       {kCtrl, kShift},
       kA,
       "A",
       {R"({"t":"chord","ctrl":true,"alt":false,"shift":true,"meta":false,"ch":"a"})"}},
      {"shift+tab",
       {kShift},
       kTab,
       std::nullopt,
       {R"({"t":"chord","ctrl":false,"alt":false,"shift":true,"meta":false,"key":"tab"})"}},
      {"meta+e", {kMeta}, kE, "e", {R"({"t":"chord","ctrl":false,"alt":false,"shift":false,"meta":true,"ch":"e"})"}},
      {"space", {}, kSpace, " ", {R"({"t":"key","key":"space"})"}},
      {"enter", {}, kEnter, "\r", {R"({"t":"key","key":"enter"})"}},
      {"escape", {}, kEscape, "\x1b", {R"({"t":"key","key":"escape"})"}},
      {"keypad digit as text", {}, kKp1, "1", {R"({"t":"text","text":"1"})"}},
      {"keypad digit under ctrl: nothing", {kCtrl}, kKp1, "1", {}},
      {"altgr is alt",
       {kAltGr},
       kE,
       "€",
       {R"({"t":"chord","ctrl":false,"alt":true,"shift":false,"meta":false,"ch":"e"})"}},
      {"modifier alone", {}, kShift, std::nullopt, {}},
      {"control text not sent", {}, kA, "\x01", {}},
      {"C1 text not sent", {}, kA, "\xC2\x85", {}},
  };
  for (const auto& c : cases) {
    // A new hook for each case, so that no modifier stays held from the one before.
    Hook h;
    h.cross();
    for (auto k : c.held) h.on(KeyDown{k, std::nullopt});
    h.drain();
    // Swallowed even where nothing is queued: a key without a meaning for the other PC still must
    // not reach a local application.
    EXPECT_TRUE(h.on(KeyDown{c.key, c.text}).swallow) << c.name;
    EXPECT_EQ(h.drain(), c.queued) << c.name;
  }
}

TEST(EdgeHook, CtrlHeldFromLocalAndItsReleasePasses) {
  Hook h;
  // Pressed before the crossing, so the local applications saw it. It still counts as held for the
  // chord, and its release passes below, or Ctrl would stay down locally; C went down during the
  // crossing, so its release is swallowed.
  EXPECT_FALSE(h.on(KeyDown{kCtrl, std::nullopt}).swallow);
  h.cross();
  h.on(KeyDown{kC, "c"});
  EXPECT_EQ(h.drain(),
            (std::vector<std::string>{R"({"t":"chord","ctrl":true,"alt":false,"shift":false,"meta":false,"ch":"c"})"}));
  EXPECT_TRUE(h.on(KeyUp{kC}).swallow);
  EXPECT_FALSE(h.on(KeyUp{kCtrl}).swallow);
}

TEST(EdgeHook, EscapeKeysBringThePointerHome) {
  for (bool scroll : {true, false}) {
    Hook h;
    h.cross();
    h.on(ButtonDown{Button::right});
    h.drain();
    HookAnswer a;
    if (scroll) {
      a = h.on(KeyDown{kScroll, std::nullopt});
    } else {
      h.on(KeyDown{kCtrl, std::nullopt});
      h.on(KeyDown{kAlt, std::nullopt});
      a = h.on(KeyDown{kBackspace, std::nullopt});
    }
    EXPECT_TRUE(a.swallow);
    // The escape keys bring the pointer to the park point, not to the edge as coming back by
    // movement does.
    EXPECT_EQ(a.warp, (Point{960, 540}));
    EXPECT_EQ(h.drain(), (std::vector<std::string>{"Left"})) << "no button release";
    EXPECT_FALSE(h.slot_.state->geometry.active);
  }
  // The state is set here but the pointer is local, so Scroll Lock stays an ordinary key.
  Hook local;
  EXPECT_FALSE(local.on(KeyDown{kScroll, std::nullopt}).swallow);
}

TEST(EdgeHook, KeyTable) {
  EXPECT_TRUE(std::holds_alternative<Unmapped>(edge_key_from_evdev(58)));   // Caps Lock
  EXPECT_TRUE(std::holds_alternative<Unmapped>(edge_key_from_evdev(110)));  // Insert
  // std::get throws when the code maps to another kind, so these lines check the kind as well as
  // the value.
  EXPECT_EQ(std::get<CharKey>(edge_key_from_evdev(44)).ch, U'z');
  EXPECT_EQ(std::get<CharKey>(edge_key_from_evdev(11)).ch, U'0');
  EXPECT_EQ(std::get<CharKey>(edge_key_from_evdev(41)).ch, U'`');
  EXPECT_EQ(std::get<NamedKey>(edge_key_from_evdev(88)).key, InputKey::f12);
  EXPECT_EQ(std::get<NamedKey>(edge_key_from_evdev(83)).key, InputKey::delete_);
}

}  // namespace
}  // namespace vhb::edge
