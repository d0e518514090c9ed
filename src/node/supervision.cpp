/*
 * Runs the node's background loops. run_session_loop turns connection events into node events and
 * starts a run_stream_loop for each live session; watch_presence_lock follows session events of
 * one configured device and starts a timer that locks the screen when that device stays away. The
 * watcher and its timers share a generation counter, by which a newer session event makes older
 * timers void. The two event loops hold the node weakly while they wait, whereas a stream loop
 * owns it until its session yields no more streams.
 */
#include "node/supervision.hpp"

#include <fmt/format.h>

#include "feature/feature_dispatch.hpp"
#include "log/log.hpp"
#include "node/node.hpp"
#include "presence/presence_lock.hpp"
#include "rt/event.hpp"
#include "rt/sleep.hpp"
#include "rt/spawn.hpp"

namespace vhb::node {

rt::Task<void> run_session_loop(std::weak_ptr<Node> node, rt::BroadcastReceiver<connection::ConnectionEvent> events) {
  for (;;) {
    auto next = co_await events.recv();
    if (!next) {
      // Lagging means this receiver fell behind and lost events; the loop goes on with the next
      // one it can still get. Other errors end it.
      if (next.error().kind == rt::BroadcastError::Kind::lagged) continue;
      co_return;
    }
    // Locked anew for each event and let go at the end of the pass, so waiting for events does not
    // keep the node alive.
    auto strong = node.lock();
    if (!strong) co_return;
    if (const auto* changed = std::get_if<connection::ConnectionEvent::StateChanged>(&next->value)) {
      // removed_us is asked only for a disconnect; for other states the flag is false.
      const bool removed_us = changed->state == connection::ConnectionState::Disconnected &&
                              strong->connections->removed_us(changed->device);
      strong->emit(NodeEvent{NodeEvent::DeviceState{changed->device, changed->state, removed_us}});
    } else if (const auto* up = std::get_if<connection::ConnectionEvent::SessionUp>(&next->value)) {
      strong->emit(NodeEvent{NodeEvent::SessionUp{up->device, up->transport}});
      // A session that has ended before its event was read has no streams to serve.
      if (auto session = up->session.lock()) {
        auto ex = strong->executor;
        rt::spawn(std::move(ex), run_stream_loop(strong, std::move(*session)));
      }
    } else if (const auto* down = std::get_if<connection::ConnectionEvent::SessionDown>(&next->value)) {
      strong->emit(NodeEvent{NodeEvent::SessionDown{down->device, down->reason}});
    }
  }
}

rt::Task<void> run_stream_loop(std::shared_ptr<Node> node, session::Session session) {
  for (;;) {
    auto stream = co_await session.accept_stream();
    if (!stream) co_return;
    auto ex = node->executor;
    // Each stream gets its own task and its own copy of the session, so a long-running one does
    // not hold up accepting the next.
    rt::spawn(std::move(ex), feature::serve_feature_stream(node->feature_context(), session, std::move(*stream)));
  }
}

namespace {

std::optional<identity::DeviceId> presence_device_of(const NodeEvent& event) {
  if (const auto* up = std::get_if<NodeEvent::SessionUp>(&event.value)) return up->device;
  if (const auto* down = std::get_if<NodeEvent::SessionDown>(&event.value)) return down->device;
  return std::nullopt;
}

}  // namespace

rt::Task<void> watch_presence_lock(std::weak_ptr<Node> node, rt::CancellationToken cancel,
                                   rt::BroadcastReceiver<NodeEvent> events) {
  std::shared_ptr<std::atomic<std::uint64_t>> generation;
  if (auto strong = node.lock()) {
    // Held through its own shared_ptr, so the counter can be read without locking the node.
    generation = strong->presence_generation;
  } else {
    co_return;
  }
  for (;;) {
    auto next = co_await events.recv(cancel);
    if (!next) {
      if (next.error().kind == rt::BroadcastError::Kind::lagged) continue;
      co_return;  // cancelled or closed
    }
    const auto device = presence_device_of(*next);
    if (!device) continue;
    auto strong = node.lock();
    if (!strong) co_return;
    // The setting is read again for each session event, so an edit takes effect without a restart.
    // The path is copied into the job because the node is released before the wait.
    auto reading = rt::run_blocking(strong->workers,
                                    [dir = strong->config.data_dir] { return presence::load_presence_lock(dir); });
    strong.reset();
    const auto read = co_await std::move(reading);
    if (!read) co_return;  // the pool has stopped: the node is shutting down
    const auto& setting = *read;
    if (!setting || setting->device != *device) continue;
    strong = node.lock();
    if (!strong) co_return;
    // Both kinds of session event advance the counter, but only a SessionDown starts a timer. If a
    // disconnect makes it 5, its timer remembers 5; a reconnect within the grace period makes it
    // 6, and the timer finds 6 instead of 5 and ends.
    const std::uint64_t g = generation->fetch_add(1) + 1;
    if (std::holds_alternative<NodeEvent::SessionDown>(next->value)) {
      PresenceTimer timer{node, generation, g, setting->grace_secs, *device, cancel};
      auto ex = strong->executor;
      rt::spawn(std::move(ex), run_presence_lock_timer(std::move(timer)));
    }
  }
}

rt::Task<void> run_presence_lock_timer(PresenceTimer timer) {
  const auto waited = co_await rt::sleep_for(std::chrono::seconds(timer.grace_secs), timer.cancel);
  if (waited == rt::WaitStatus::cancelled) co_return;
  auto node = timer.node.lock();
  if (!node) co_return;
  if (timer.generation->load() != timer.started_for) co_return;
  // A live session stops the lock even when the counter has not moved, as when its SessionUp was
  // lost to lag.
  if (node->connections->session(timer.device)) co_return;
  auto locker = node->features.services.screen_locker;
  auto locked = co_await locker->lock();
  // A failed lock ends here without an event, so ScreenLocked is published only after the locker
  // reported success.
  if (!locked) co_return;
  std::string name;
  if (auto device = node->trust.get(timer.device)) name = device->display_name;
  node->emit(NodeEvent{NodeEvent::ScreenLocked{std::nullopt, name + " left"}});
}

}  // namespace vhb::node
