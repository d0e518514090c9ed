/*
 * Translates remote input events into XTest actions and passes them to a platform::XTestInput.
 * use_desktop_input opens the display on the worker pool and fills the input slot only if that
 * works. From then on inject converts a whole batch before handing it over in one call, and finish
 * asks for the release at the end. The injector owns the connection, so it lasts as long as the
 * injector does.
 */
#include "node/desktop_input_injector.hpp"

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "log/log.hpp"
#include "node/node.hpp"

namespace vhb::node {

namespace {

using feature::InputEvent;
using platform::InputAction;

// This and the helpers below are local to this file: a mapping changed here leaves the functions
// of the same names in desktop_input.cpp as they are. A value outside the enumeration counts as
// the left button.
platform::PointerButton pointer_button(feature::MouseButton button) {
  switch (button) {
    case feature::MouseButton::left: return platform::PointerButton::left;
    case feature::MouseButton::right: return platform::PointerButton::right;
    case feature::MouseButton::middle: return platform::PointerButton::middle;
  }
  return platform::PointerButton::left;
}

// A value outside the enumeration falls through the switch and becomes enter, so a new
// feature::InputKey needs its own case here.
platform::NamedKey named_key(feature::InputKey key) {
  using K = feature::InputKey;
  using N = platform::NamedKey;
  switch (key) {
    case K::enter: return N::enter;
    case K::backspace: return N::backspace;
    case K::tab: return N::tab;
    case K::escape: return N::escape;
    case K::space: return N::space;
    case K::delete_: return N::delete_;
    case K::left: return N::left;
    case K::right: return N::right;
    case K::up: return N::up;
    case K::down: return N::down;
    case K::home: return N::home;
    case K::end: return N::end;
    case K::page_up: return N::page_up;
    case K::page_down: return N::page_down;
    case K::f1: return N::f1;
    case K::f2: return N::f2;
    case K::f3: return N::f3;
    case K::f4: return N::f4;
    case K::f5: return N::f5;
    case K::f6: return N::f6;
    case K::f7: return N::f7;
    case K::f8: return N::f8;
    case K::f9: return N::f9;
    case K::f10: return N::f10;
    case K::f11: return N::f11;
    case K::f12: return N::f12;
  }
  return N::enter;
}

// Unknown is the one named key without a counterpart; it gives none, and the event is then
// dropped.
std::optional<platform::MediaKey> media_key(feature::MediaKey key) {
  using M = feature::MediaKey;
  using P = platform::MediaKey;
  switch (key) {
    case M::play_pause: return P::play_pause;
    case M::next: return P::next;
    case M::previous: return P::previous;
    case M::volume_up: return P::volume_up;
    case M::volume_down: return P::volume_down;
    case M::mute: return P::mute;
    case M::unknown: break;
  }
  return std::nullopt;
}

// The display's form of one event; none for what has nothing to inject
// (an unknown event or media key).
std::optional<InputAction> display_action(InputEvent event) {
  // Chosen by the type the variant holds. The event is a by-value parameter, so moving its value
  // lets the text pass into the action without a copy.
  return std::visit(
      [](auto&& e) -> std::optional<InputAction> {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, InputEvent::Move>) {
          return InputAction{InputAction::Move{e.dx, e.dy}};
        } else if constexpr (std::is_same_v<E, InputEvent::MoveTo>) {
          return InputAction{InputAction::MoveTo{e.x, e.y}};
        } else if constexpr (std::is_same_v<E, InputEvent::Button>) {
          return InputAction{InputAction::Button{pointer_button(e.button), e.down}};
        } else if constexpr (std::is_same_v<E, InputEvent::Click>) {
          return InputAction{InputAction::Click{pointer_button(e.button)}};
        } else if constexpr (std::is_same_v<E, InputEvent::Scroll>) {
          return InputAction{InputAction::Scroll{e.dx, e.dy}};
        } else if constexpr (std::is_same_v<E, InputEvent::Text>) {
          return InputAction{InputAction::Text{std::move(e.text)}};
        } else if constexpr (std::is_same_v<E, InputEvent::Key>) {
          return InputAction{InputAction::Key{named_key(e.key)}};
        } else if constexpr (std::is_same_v<E, InputEvent::Chord>) {
          // Stays empty for a chord without a named key; the modifiers and `ch` are passed on as
          // they came.
          std::optional<platform::NamedKey> key;
          if (e.key) key = named_key(*e.key);
          return InputAction{InputAction::Chord{e.ctrl, e.alt, e.shift, e.meta, key, e.ch}};
        } else if constexpr (std::is_same_v<E, InputEvent::Media>) {
          auto key = media_key(e.key);
          if (!key) return std::nullopt;
          return InputAction{InputAction::Media{*key}};
        } else {
          return std::nullopt;
        }
      },
      std::move(event.value));
}

}  // namespace

rt::Task<feature::ServiceResult> DesktopInputInjector::inject(std::vector<feature::InputEvent> events) {
  std::vector<InputAction> actions;
  actions.reserve(events.size());
  for (auto& event : events) {
    // Skipped events leave no gap: of a move, an unknown event and a click, the move and the click
    // are passed on, in that order.
    if (auto action = display_action(std::move(event))) actions.push_back(std::move(*action));
  }
  // The batch is handed over even when it is empty, so the answer comes from the XTest side in
  // that case too.
  auto injecting = input_->inject(std::move(actions));
  co_return co_await std::move(injecting);
}

// Waits for the release to complete and then reports success; no outcome of the release reaches
// the caller.
rt::Task<feature::ServiceResult> DesktopInputInjector::finish() {
  auto releasing = input_->release();
  co_await std::move(releasing);
  co_return feature::ServiceResult();
}

rt::Task<void> use_desktop_input(feature::PlatformServices& services, rt::WorkerPool workers, std::string display) {
  // Connecting may wait on the display server: off the network thread.
  auto opening = rt::run_blocking(workers, [display] { return platform::XTestInput::open(display); });
  auto opened = co_await std::move(opening);
  // Two ways to have no display: the pool did not run the job, or it ran and open returned null.
  // Both leave the slot untouched and are only logged.
  if (!opened || !*opened) {
    VHB_LOG_INFO(kLogTarget, "no X display with XTest; remote input is not available");
    co_return;
  }
  // Ownership of the opened connection moves into the injector, and the slot is set last, once
  // there is something to inject into.
  services.input_injector = std::make_shared<DesktopInputInjector>(std::move(*opened));
}

}  // namespace vhb::node
