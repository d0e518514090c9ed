#include "shell/event_relay.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <chrono>
#include <string_view>
#include <utility>
#include <variant>

#include "ipc/frame_board.hpp"
#include "log/log.hpp"
#include "rt/sleep.hpp"
#include "shell/window.hpp"

namespace vhb::shell {

namespace {

using namespace std::chrono_literals;

void notify(const productivity::NodeEventNotifier& notifier, const RelayEvent& event) {
  if (!notifier.show) return;
  if (event.kind == RelayKind::backend_changed) {
    productivity::notify_backend_changed(notifier);
  } else if (const auto* node_event = typed<node::NodeEvent>(event)) {
    productivity::notify_node_event(notifier, *node_event);
  } else if (!event.event) {
    productivity::notify_node_event(notifier, event.type, event.payload);
  }
}

// What the shell does for one event besides handing it to the page.
void react(const EventRelay& relay, const RelayEvent& event) {
  if (brings_window_forward(event)) window_bring_forward();
  auto ended = ended_session(event);
  if (ended && relay.edge && relay.edge->running_session() == ended->session) {
    relay.edge->stop_edge_crossing(ended->reason);
  }
}

// The hosted agent's typed pushes, its camera frames beside them, until it
// stops or its channel ends; whether it stopped.
rt::Task<bool> relay_local(EventRelay relay, agent::Backend::Local local) {
  auto pushes = local.agent->pushes.subscribe_events();
  rt::CancellationToken stop = local.agent->stop;
  // Camera frames come beside the pushes, the newest of each session
  // whenever the relay takes one, so that nothing waits behind them.
  rt::CancellationToken frames_stop = stop.child();
  boost::asio::co_spawn(relay.io,
                        ipc::forward_board_frames<agent::PushEvent>(
                            local.agent->camera_frame_events->subscribe(),
                            [relay](agent::PushEvent frame) -> rt::Task<bool> {
                              hand_on_event(relay, relay_event(std::move(frame)));
                              co_return true;
                            },
                            frames_stop),
                        boost::asio::detached);
  for (;;) {
    auto next = co_await pushes.recv(stop);
    if (!next) {
      if (next.error().kind == rt::BroadcastError::Kind::lagged) continue;
      break;
    }
    if (*next) hand_on_event(relay, relay_event(std::move(*next)));
  }
  frames_stop.cancel();
  co_return stop.is_cancelled();
}

// An attached agent's pushes until its connection ends; false when the
// subscription failed, after a pause.
rt::Task<bool> relay_remote(EventRelay relay, agent::Backend::Remote remote) {
  auto subscribing = remote.client->subscribe();
  auto pushes = co_await std::move(subscribing);
  if (!pushes) {
    VHB_LOG_WARN(kLogTarget, "subscribe failed", log::field("error", pushes.error().display()));
    co_await rt::sleep_for(1s);
    co_return false;
  }
  for (;;) {
    auto next = co_await pushes->recv();
    if (!next) {
      if (next.error().kind == rt::BroadcastError::Kind::lagged) continue;
      co_return true;
    }
    if (!*next) continue;
    if (auto event = read_relay_event(**next)) hand_on_event(relay, *event);
  }
}

// Starts the back end afresh every half second until it is there.
rt::Task<void> restart_backend(EventRelay relay) {
  for (;;) {
    co_await rt::sleep_for(500ms);
    auto starting = start_desktop_backend(relay.downloads);
    auto started = co_await std::move(starting);
    if (started) {
      relay.bridge->replace_backend(std::move(*started));
      hand_on_event(relay, backend_changed_event());
      co_return;
    }
    VHB_LOG_WARN(kLogTarget, "reconnect failed", log::field("error", started.error()));
  }
}

}  // namespace

void hand_on_event(const EventRelay& relay, const RelayEvent& event) {
  auto text = page_payload_text(event);
  if (!text) return;
  window_emit(event.type, std::move(*text), page_key(event));
  notify(relay.notifier, event);
  react(relay, event);
}

rt::Task<void> run_event_relay(EventRelay relay) {
  for (;;) {
    agent::Backend backend = relay.bridge->backend();
    relay.backend_changed();
    if (auto* local = std::get_if<agent::Backend::Local>(&backend.value)) {
      auto relaying = relay_local(relay, *local);
      if (co_await std::move(relaying)) {
        auto stopping = relay.agent_stopped();
        co_await std::move(stopping);
        co_return;
      }
    } else {
      auto relaying = relay_remote(relay, std::get<agent::Backend::Remote>(backend.value));
      if (!co_await std::move(relaying)) continue;
    }
    backend = {};
    auto restarting = restart_backend(relay);
    co_await std::move(restarting);
  }
}

}  // namespace vhb::shell
