/*
 * Forwards progress reports and discovery events into the node's event stream, one coroutine per
 * source, each running until its channel ends or, for discovery, its publisher returns false. The
 * third coroutine waits on a token and then aborts a task handle.
 */
#include "node/event_relays.hpp"

#include "rt/event.hpp"
#include "transfer/progress_relay.hpp"

namespace vhb::node {

rt::Task<void> relay_transfer_progress(NodeEventSender events, rt::Receiver<transfer::TransferProgress> progress,
                                       std::shared_ptr<std::optional<std::uint64_t>> last_done) {
  auto relaying =
      transfer::relay_progress(std::move(progress), [events = std::move(events), last_done](auto report) mutable {
        // Stored before the report is moved into the event, so whoever reacts to the event finds
        // last_done already up to date.
        if (last_done) *last_done = report.bytes_done;
        events.send(NodeEvent{std::move(report)});
      });
  co_await std::move(relaying);
}

rt::Task<void> relay_discovery_events(rt::BroadcastReceiver<discovery::DiscoveryEvent> events,
                                      NodeEventPublisher publish) {
  for (;;) {
    auto next = co_await events.recv();
    if (!next) {
      if (next.error().kind == rt::BroadcastError::Kind::lagged) continue;
      co_return;  // closed
    }
    const auto* found = std::get_if<discovery::DiscoveryEvent::Found>(&next->value);
    if (!found) continue;
    NodeEvent event{NodeEvent::Discovered{found->peer.info.device_id, found->peer.info.name}};
    if (!publish(std::move(event))) co_return;
  }
}

rt::Task<void> abort_trust_reload_on_shutdown(rt::CancellationToken node_token, rt::TaskHandle<void> reload) {
  rt::Event never;  // nothing sets it: the wait ends only by the token
  co_await never.wait(node_token);
  reload.abort();
}

}  // namespace vhb::node
