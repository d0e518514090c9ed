/*
 * Books received transfers in the history as the node reports them. A loop takes events from a
 * broadcast channel and hands each to one function, which acts on the three transfer kinds and
 * passes over other events and sent files. Each event is awaited to its end before the next is
 * taken, so records keep the order of the events. The node is held weakly, so a waiting recorder
 * does not keep it alive.
 */
#include "agent/history_recorder.hpp"

#include <filesystem>
#include <utility>

namespace vhb::agent {

std::string peer_display_name(const std::weak_ptr<node::Node>& node, const identity::DeviceId& device) {
  if (auto strong = node.lock()) {
    if (auto trusted = strong->trust.get(device)) return trusted->display_name;
  }
  return identity::encode_device_id(device);
}

// The event is taken by value, so this coroutine's frame owns it and may move the report, error
// and id out of it.
rt::Task<void> record_transfer_event(node::NodeEvent event, std::shared_ptr<TransferHistory> history,
                                     std::weak_ptr<node::Node> node) {
  using E = node::NodeEvent;
  if (auto* progress = std::get_if<E::TransferProgress>(&event.value)) {
    if (progress->direction == transfer::TransferDirection::receive) {
      history->note_progress(progress->transfer_id, progress->current_file, progress->peer, progress->files_total,
                             progress->bytes_total);
    }
  } else if (auto* done = std::get_if<E::TransferDone>(&event.value)) {
    if (done->incoming) {
      std::filesystem::path download_dir;
      // With the node gone the folder stays empty, and the transfer is still recorded.
      if (auto strong = node.lock()) download_dir = strong->config.download_dir;
      auto recording = history->record_received(done->peer, peer_display_name(node, done->peer),
                                                std::move(done->report), std::move(download_dir));
      co_await std::move(recording);
    }
  } else if (auto* failed = std::get_if<E::TransferFailed>(&event.value)) {
    if (failed->incoming) {
      auto recording = history->record_received_failure(failed->peer, peer_display_name(node, failed->peer),
                                                        std::move(failed->error), std::move(failed->transfer_id),
                                                        failed->bytes_done);
      co_await std::move(recording);
    }
  }
}

rt::Task<void> history_recorder_task(rt::BroadcastReceiver<node::NodeEvent> events,
                                     std::shared_ptr<TransferHistory> history, std::weak_ptr<node::Node> node) {
  for (;;) {
    auto next = co_await events.recv();
    if (!next) {
      // Lag loses events but not the channel, so the loop goes on; another error ends the task.
      if (next.error().kind == rt::BroadcastError::Kind::lagged) continue;
      co_return;
    }
    auto recording = record_transfer_event(std::move(*next), history, node);
    co_await std::move(recording);
  }
}

}  // namespace vhb::agent
