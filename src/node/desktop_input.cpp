/*
 * Turns remote input events into display actions and applies them on one dedicated thread.
 * DesktopInput translates a batch on the caller's side, puts it in the InputQueue with a one-shot
 * sender, and awaits the answer without blocking. The worker takes jobs in queue order, drives the
 * InputDevice it made itself, and answers with an empty text for success or the failure's text.
 * The queue is shared by the object and the thread; closing it is what lets the worker end, after
 * the jobs already in it.
 */
#include "node/desktop_input.hpp"

#include <pthread.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "rt/oneshot.hpp"

namespace vhb::node {

namespace {

using feature::InputEvent;
using platform::InputAction;

// A value outside the enumeration falls through the switch and counts as the left button.
platform::PointerButton pointer_button(feature::MouseButton button) {
  switch (button) {
    case feature::MouseButton::left: return platform::PointerButton::left;
    case feature::MouseButton::right: return platform::PointerButton::right;
    case feature::MouseButton::middle: return platform::PointerButton::middle;
  }
  return platform::PointerButton::left;
}

// A value outside the enumeration falls through the switch and becomes enter. A key added to
// feature::InputKey needs a case here, or it would be typed as enter.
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

// An unknown key gives none instead of a default, so display_action drops the event.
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

}  // namespace

// Picks the action by the type held in the event's variant. The event is taken by value so that
// its text can be moved into the action.
std::optional<InputAction> display_action(InputEvent event) {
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
          // The named key is optional in a chord and stays empty when the event has none; `ch` is
          // passed on either way.
          std::optional<platform::NamedKey> key;
          if (e.key) key = named_key(*e.key);
          return InputAction{InputAction::Chord{e.ctrl, e.alt, e.shift, e.meta, key, e.ch}};
        } else if constexpr (std::is_same_v<E, InputEvent::Media>) {
          auto key = media_key(e.key);
          if (!key) return std::nullopt;
          return InputAction{InputAction::Media{*key}};
        } else {
          // Whatever alternative has no branch above ends here and is skipped by inject.
          return std::nullopt;
        }
      },
      std::move(event.value));
}

namespace {

class XTestDevice final : public InputDevice {
 public:
  explicit XTestDevice(std::unique_ptr<platform::XTestDisplay> display) : display_(std::move(display)) {}
  Result apply(const InputAction& action) override { return display_->apply(action); }
  void release_all() override { display_->release_all(); }

 private:
  std::unique_ptr<platform::XTestDisplay> display_;
};

// A batch, or the release at a stream's end when `release` is set. The
// answer is empty on success, else the failure's text.
struct InputJob {
  std::vector<InputAction> actions;
  bool release = false;
  rt::OneshotSender<std::string> answer;
};

}  // namespace

// The mutex guards both `jobs` and `closed`. A job is therefore either queued before the close,
// and still handed to the worker, or refused by push.
struct InputQueue {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<InputJob> jobs;
  bool closed = false;

  // False when the worker has ended or is ending.
  bool push(InputJob job) {
    {
      std::lock_guard lock(mutex);
      if (closed) return false;
      jobs.push_back(std::move(job));
    }
    // Notified after the lock is released, so the woken worker does not run straight into a held
    // mutex.
    wake.notify_one();
    return true;
  }
  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    wake.notify_one();
  }
  // None once the queue is closed and empty.
  std::optional<InputJob> take() {
    std::unique_lock lock(mutex);
    // The condition is rechecked on each wake-up, which covers spurious ones and a job pushed
    // before the worker began to wait.
    wake.wait(lock, [this] { return closed || !jobs.empty(); });
    // Tests for jobs, not for `closed`, so the queue drains first: closed with two jobs left, it
    // returns both and then none.
    if (jobs.empty()) return std::nullopt;
    InputJob job = std::move(jobs.front());
    jobs.pop_front();
    return job;
  }
};

namespace {

// Stops at the first failure and does not undo what came before. If the third of five actions
// fails, two stay applied and the last two are not tried.
std::string apply_batch(InputDevice& device, const std::vector<InputAction>& actions) {
  for (const auto& action : actions) {
    if (auto applied = device.apply(action); !applied) return std::move(applied).error();
  }
  return {};
}

void input_worker(std::shared_ptr<InputQueue> queue, InputDeviceFactory make_device) {
  // Made here and not in the constructor, so the device is created, used and destroyed on this
  // thread. A null device does not end the loop: the worker stays to answer each batch.
  std::unique_ptr<InputDevice> device = make_device();
  while (auto job = queue->take()) {
    std::string answer;
    if (job->release) {
      // Nothing can be held down where nothing was pressed.
      if (device) device->release_all();
    } else if (!device) {
      answer = std::string(kInputNotAvailable);
    } else {
      answer = apply_batch(*device, job->actions);
    }
    // A caller that stopped waiting is no concern of the worker's.
    (void)job->answer.send(std::move(answer));
  }
}

feature::ServiceResult stopped() {
  return feature::ServiceResult(boost::system::in_place_error, std::string(kInputThreadStopped));
}

// Queues one job and awaits its answer. Both a refused push and a sender that goes away without
// answering are reported as a stopped thread.
rt::Task<feature::ServiceResult> run_job(std::shared_ptr<InputQueue> queue, std::vector<InputAction> actions,
                                         bool release) {
  auto [sender, receiver] = rt::oneshot<std::string>();
  if (!queue->push(InputJob{std::move(actions), release, std::move(sender)})) co_return stopped();
  auto answered = co_await receiver.recv();
  if (!answered) co_return stopped();
  if (!answered->empty()) co_return feature::ServiceResult(boost::system::in_place_error, std::move(*answered));
  co_return feature::ServiceResult();
}

}  // namespace

// The display is opened when the factory is called, not here. A display that cannot be opened
// gives a null device, which the worker answers with kInputNotAvailable.
InputDeviceFactory xtest_input_device(std::string display) {
  return [display = std::move(display)]() -> std::unique_ptr<InputDevice> {
    auto opened = platform::XTestDisplay::open(display);
    if (!opened) return nullptr;
    return std::make_unique<XTestDevice>(std::move(opened));
  };
}

DesktopInput::DesktopInput(InputDeviceFactory device) : queue_(std::make_shared<InputQueue>()) {
  try {
    // The thread holds its own reference to the queue and captures nothing of the DesktopInput
    // object.
    worker_ = std::thread([queue = queue_, device = std::move(device)]() mutable {
      pthread_setname_np(pthread_self(), "vhb-input");
      input_worker(std::move(queue), std::move(device));
    });
  } catch (const std::system_error&) {
    std::fputs("spawn input thread\n", stderr);
    std::abort();
  }
}

DesktopInput::~DesktopInput() {
  // Close must come before join: without it the worker would wait in take forever. The join lasts
  // until the batches still queued have been applied.
  queue_->close();
  if (worker_.joinable()) worker_.join();
}

// Only closes the queue and does not wait. The destructor still joins the thread, and closing a
// second time does no harm.
void DesktopInput::stop_worker() { queue_->close(); }

rt::Task<feature::ServiceResult> DesktopInput::inject(std::vector<feature::InputEvent> events) {
  std::vector<InputAction> actions;
  actions.reserve(events.size());
  for (auto& event : events) {
    // Events without an action are left out. If none remain, the empty batch still goes to the
    // worker: it succeeds with a device and fails without one.
    if (auto action = display_action(std::move(event))) actions.push_back(std::move(*action));
  }
  auto running = run_job(queue_, std::move(actions), false);
  co_return co_await std::move(running);
}

rt::Task<feature::ServiceResult> DesktopInput::finish() {
  // The release takes its turn in the same queue, so it runs after the batches queued before it.
  // It succeeds even when there is no device.
  auto running = run_job(queue_, {}, true);
  co_return co_await std::move(running);
}

}  // namespace vhb::node
