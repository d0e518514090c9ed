#pragma once
// Small node tasks that turn other components' signals into node events,
// and the one that stops the trust store's reload timer at shutdown. None of
// them holds the node: each gets the few things it publishes through.
#include <functional>
#include <memory>
#include <optional>

#include "discovery/discovered_peer.hpp"
#include "node/node_event.hpp"
#include "rt/broadcast.hpp"
#include "rt/cancellation.hpp"
#include "rt/mpsc.hpp"
#include "rt/spawn.hpp"
#include "rt/task.hpp"
#include "transfer/transfer_progress.hpp"

namespace vhb::node {

// Publishes every report of `progress` as transfer_progress, in queue order,
// none dropped or merged; ends once the queue is closed and empty, releasing
// `events` then. `last_done`, when given, keeps the latest report's bytes_done.
rt::Task<void> relay_transfer_progress(NodeEventSender events, rt::Receiver<transfer::TransferProgress> progress,
                                       std::shared_ptr<std::optional<std::uint64_t>> last_done = nullptr);

// Gives the node's event to it; false when the node is gone.
using NodeEventPublisher = std::function<bool(NodeEvent)>;

// Publishes discovered for every Found (each refresh of a device again);
// Lost publishes nothing and misses are skipped. Ends when the discovery
// channel closes or `publish` reports the node gone.
rt::Task<void> relay_discovery_events(rt::BroadcastReceiver<discovery::DiscoveryEvent> events,
                                      NodeEventPublisher publish);

// Waits for the node's token, then aborts the trust store's reload task.
rt::Task<void> abort_trust_reload_on_shutdown(rt::CancellationToken node_token, rt::TaskHandle<void> reload);

}  // namespace vhb::node
