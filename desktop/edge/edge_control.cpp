/*
 * Starts, feeds and stops a crossing. A start takes the desktop's layout and the hook from the
 * platform, gets an input session from the agent, then puts a state record in the hook slot and
 * spawns a task. The hook pushes signals through that record into a channel; the task gathers them
 * into batches and sends them to the agent. Stopping drops the record, which closes the channel
 * and lets the task run out. Session, pending start, hook slot and error each have their own
 * mutex, and every change of state is followed by an "edge-state" event.
 */
#include "edge/edge_control.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>

#include "rt/mpsc.hpp"
#include "rt/sleep.hpp"

namespace vhb::edge {

namespace {

using nlohmann::ordered_json;

constexpr std::string_view kAlreadyRunning = "Screen-edge crossing is already running. Stop it first.";

std::string side_name(EdgeSide side) {
  switch (side) {
    case EdgeSide::left: return "left";
    case EdgeSide::right: return "right";
    case EdgeSide::top: return "top";
    case EdgeSide::bottom: return "bottom";
  }
  return "left";
}

}  // namespace

// Gives the box around all monitors and a park point in the middle of one of them. With 1920x1080
// at (-1920, 0) and a primary 2560x1440 at (0, 0), the box starts at (-1920, 0), measures
// 4480x1440, and the park point is (1280, 720).
boost::system::result<MonitorLayout, std::string> layout_of(const std::vector<Monitor>& monitors) {
  if (monitors.empty()) return std::string("no display found");
  // Held in 64 bits so that adding a width or height to a large coordinate cannot overflow.
  std::int64_t left = monitors[0].x, top = monitors[0].y, right = left + monitors[0].width,
               bottom = top + monitors[0].height;
  for (const auto& m : monitors) {
    left = std::min<std::int64_t>(left, m.x);
    top = std::min<std::int64_t>(top, m.y);
    right = std::max<std::int64_t>(right, std::int64_t{m.x} + m.width);
    bottom = std::max<std::int64_t>(bottom, std::int64_t{m.y} + m.height);
  }
  const Monitor* primary = nullptr;
  for (const auto& m : monitors) {
    // With several monitors flagged primary, the last one wins.
    if (m.primary) primary = &m;
  }
  for (const auto& m : monitors) {
    // With none flagged, the first monitor that covers the origin stands in; failing that, the
    // first in the list.
    if (!primary && m.x <= 0 && m.y <= 0 && m.x + m.width > 0 && m.y + m.height > 0) primary = &m;
  }
  if (!primary) primary = &monitors[0];
  MonitorLayout layout;
  layout.x = static_cast<std::int32_t>(left);
  layout.y = static_cast<std::int32_t>(top);
  layout.width = static_cast<std::int32_t>(right - left);
  layout.height = static_cast<std::int32_t>(bottom - top);
  layout.park = {primary->x + primary->width / 2, primary->y + primary->height / 2};
  return layout;
}

// Moves (3, 0) and (2, -1), a button, then move (1, 1) become move (5, -1), the button, move (1,
// 1). Moves are not merged across another event, so a click still lands where it was made.
std::vector<feature::InputEvent> batch_edge_signals(std::vector<EdgeSignal> signals, bool& changed) {
  changed = false;
  std::vector<feature::InputEvent> events;
  for (auto& signal : signals) {
    auto* input = std::get_if<feature::InputEvent>(&signal);
    if (!input) {
      changed = true;
      continue;
    }
    auto* move = std::get_if<feature::InputEvent::Move>(&input->value);
    // Looks at the last event kept, not the last signal, so an Entered or Left between two moves
    // does not keep them apart.
    auto* last = events.empty() ? nullptr : std::get_if<feature::InputEvent::Move>(&events.back().value);
    if (move && last) {
      last->dx += move->dx;
      last->dy += move->dy;
    } else {
      events.push_back(std::move(*input));
    }
  }
  return events;
}

EdgeControl::EdgeControl(rt::Executor io, std::shared_ptr<EdgePlatform> platform, AgentCall agent, EmitEvent emit,
                         std::chrono::milliseconds batch_wait)
    : io_(std::move(io)),
      platform_(std::move(platform)),
      agent_(std::move(agent)),
      emit_(std::move(emit)),
      batch_wait_(batch_wait) {}

// The platform is shared and may outlive this object, while the hook works on hook_ by reference.
EdgeControl::~EdgeControl() { stop_edge_hook(); }

void EdgeControl::stop_edge_hook() { platform_->stop_edge_hook(); }

std::string EdgeControl::current_edge_status() {
  ordered_json status;
  std::lock_guard s(session_mutex_);
  std::lock_guard p(pending_mutex_);
  // A crossing can be active with the pointer still at home, so remote needs geometry.active as
  // well as a record. The hook lock is let go before the error lock is taken.
  bool remote = false;
  {
    std::lock_guard h(hook_.mutex);
    remote = hook_.state && hook_.state->geometry.active;
  }
  std::lock_guard e(error_mutex_);
  status["supported"] = true;
  status["starting"] = pending_.has_value();
  status["active"] = session_.has_value();
  status["remote"] = remote;
  if (session_) {
    status["device"] = session_->device;
    status["side"] = side_name(session_->side);
  } else if (pending_) {
    status["device"] = pending_->device;
    status["side"] = side_name(pending_->side);
  } else {
    status["device"] = nullptr;
    status["side"] = nullptr;
  }
  status["error"] = error_ ? ordered_json(*error_) : ordered_json(nullptr);
  return status.dump();
}

// Call with none of the four mutexes held: current_edge_status locks each of them, and they are
// not recursive.
void EdgeControl::emit_edge_state() {
  if (emit_) emit_("edge-state", current_edge_status());
}

std::optional<std::string> EdgeControl::running_session() {
  std::lock_guard s(session_mutex_);
  if (!session_) return std::nullopt;
  return session_->session;
}

rt::Task<boost::system::result<std::string, std::string>> EdgeControl::start_edge_crossing(std::string device,
                                                                                           EdgeSide side) {
  using Started = boost::system::result<std::string, std::string>;
  // Keeps the control alive in the coroutine frame while the agent is being waited for.
  auto self = shared_from_this();
  {
    std::lock_guard s(session_mutex_);
    std::lock_guard p(pending_mutex_);
    if (session_ || pending_) co_return Started(boost::system::in_place_error, std::string(kAlreadyRunning));
    // Reserves the place before the wait for the agent, so a second start in the meantime is
    // refused.
    pending_ = Pending{device, side};
  }
  {
    std::lock_guard e(error_mutex_);
    error_.reset();
  }
  emit_edge_state();
  // Gives the reservation back. The text goes to the caller and is not stored in error_.
  auto fail = [this](std::string text) {
    {
      std::lock_guard p(pending_mutex_);
      pending_.reset();
    }
    emit_edge_state();
    return Started(boost::system::in_place_error, std::move(text));
  };
  // The local steps come first, so a missing display or hook fails before the agent is asked for a
  // session.
  auto layout = platform_->list_monitors();
  if (!layout) co_return fail(layout.error());
  if (auto hooked = platform_->ensure_edge_hook(hook_); !hooked) co_return fail(hooked.error());
  auto asking = agent_(agent::req::InputStart{.device = device});
  auto reply = co_await std::move(asking);
  if (!reply) co_return fail(reply.error());
  if (!reply->is_string()) co_return fail("unexpected reply from the agent");
  const std::string session = reply->get<std::string>();
  auto [tx, rx] = rt::unbounded_channel<EdgeSignal>();
  {
    // Both locks are held across the swap, so a status read cannot fall between pending going and
    // the session appearing.
    std::lock_guard s(session_mutex_);
    std::lock_guard p(pending_mutex_);
    pending_.reset();
    session_ = Session{session, device, side};
    std::lock_guard h(hook_.mutex);
    hook_.state.reset();
    EdgeHookState state;
    state.park = layout->park;
    // The sender lives inside the record, so resetting hook_.state is what closes the task's
    // channel.
    state.signals = [tx = std::move(tx)](EdgeSignal signal) mutable { (void)tx.offer(std::move(signal)); };
    state.geometry.left = layout->x;
    state.geometry.top = layout->y;
    state.geometry.width = layout->width;
    state.geometry.height = layout->height;
    state.geometry.side = side;
    hook_.state = std::move(state);
  }
  boost::asio::co_spawn(io_, run_edge_session(std::move(rx), session), boost::asio::detached);
  emit_edge_state();
  co_return Started(boost::system::in_place_value, current_edge_status());
}

std::optional<std::string> EdgeControl::stop_edge_crossing(std::optional<std::string> reason) {
  std::optional<Point> warp;
  {
    std::lock_guard h(hook_.mutex);
    if (hook_.state) {
      if (hook_.state->geometry.active) {
        hook_.state->geometry.active = false;
        // Queued before the record goes, so the task still receives it and reports the change.
        hook_.state->signals(EdgeLeft{});
        warp = edge_centre(hook_.state->geometry);
      }
      // The sender goes with the record: the task ends once it has drained.
      hook_.state.reset();
    }
  }
  // Done after the slot's lock is released, so the hook is not held up by the platform call.
  if (warp) platform_->warp_pointer(*warp);
  {
    std::lock_guard e(error_mutex_);
    // An ordinary stop passes no reason and so clears an earlier error.
    error_ = reason;
  }
  std::optional<std::string> id;
  {
    std::lock_guard s(session_mutex_);
    // Taken before the reset; a second stop finds no session and gives none, so edge_stop sends no
    // second InputStop.
    if (session_) id = session_->session;
    session_.reset();
  }
  emit_edge_state();
  return id;
}

rt::Task<boost::system::result<std::string, std::string>> EdgeControl::edge_stop() {
  using Stopped = boost::system::result<std::string, std::string>;
  auto self = shared_from_this();
  auto id = stop_edge_crossing(std::nullopt);
  if (id) {
    auto asking = agent_(agent::req::InputStop{.session = *id});
    auto reply = co_await std::move(asking);
    // The crossing has already ended here; only the agent's refusal is reported.
    if (!reply) co_return Stopped(boost::system::in_place_error, reply.error());
  }
  co_return Stopped(boost::system::in_place_value, current_edge_status());
}

rt::Task<void> EdgeControl::run_edge_session(rt::Receiver<EdgeSignal> signals, std::string session) {
  auto self = shared_from_this();
  for (;;) {
    auto first = co_await signals.recv();
    // Empty once the channel is closed and drained, which is how a stop ends this task.
    if (!first) co_return;
    // The first signal opens a window of batch_wait_, and whatever arrives meanwhile joins its
    // batch. The reply is awaited before the next batch, which keeps the events in order.
    auto waiting = rt::sleep_for(batch_wait_);
    co_await std::move(waiting);
    std::vector<EdgeSignal> batch;
    batch.push_back(std::move(*first));
    while (auto more = signals.take()) batch.push_back(std::move(*more));
    bool changed = false;
    auto events = batch_edge_signals(std::move(batch), changed);
    if (changed) emit_edge_state();
    if (events.empty()) continue;
    auto sending = agent_(agent::req::InputEvents{.session = session, .events = std::move(events)});
    auto sent = co_await std::move(sending);
    if (sent) continue;
    // The send may fail after this crossing was stopped or replaced, and stopping then would end
    // someone else's session. The lock is dropped first because stop_edge_crossing takes it again.
    bool ours = false;
    {
      std::lock_guard s(session_mutex_);
      ours = session_ && session_->session == session;
    }
    if (ours) {
      stop_edge_crossing(sent.error());
      auto stopping = agent_(agent::req::InputStop{.session = session});
      (void)co_await std::move(stopping);
    }
    co_return;
  }
}

}  // namespace vhb::edge

namespace vhb::edge {
namespace {
// Stands in where no hook can run: start_edge_crossing fails at list_monitors with the given
// reason, before the agent is asked.
class NoHook final : public EdgePlatform {
 public:
  explicit NoHook(std::string why) : why_(std::move(why)) {}
  boost::system::result<MonitorLayout, std::string> list_monitors() override { return why_; }
  boost::system::result<void, std::string> ensure_edge_hook(HookSlot&) override { return why_; }
  void warp_pointer(Point) override {}

 private:
  std::string why_;
};
}  // namespace

std::shared_ptr<EdgePlatform> edge_platform_without_hook(std::string why) {
  return std::make_shared<NoHook>(std::move(why));
}
}  // namespace vhb::edge
