/*
 * Sends files to one device as a loop of attempts, pausing and starting over when an attempt was
 * interrupted. Node::send_files checks the capability and packs the node's connect and send into
 * SendAttemptSteps; send_with_resume drives the loop through those steps alone. The transfer id
 * and the last reported byte count live in shared cells outside the loop, so a failure can be
 * reported with what an earlier attempt learned. A relay task turns progress into events and is
 * joined before the attempt's outcome is published.
 */
#include "node/send_files.hpp"

#include <boost/asio/this_coro.hpp>
#include <memory>
#include <utility>

#include "connection/backoff.hpp"
#include "connection/connection_manager.hpp"
#include "log/log.hpp"
#include "node/event_relays.hpp"
#include "node/node.hpp"
#include "rt/mpsc.hpp"
#include "rt/sleep.hpp"
#include "rt/spawn.hpp"
#include "transfer/transfer_sender.hpp"

namespace vhb::node {

namespace {

// The transfer id is empty when no attempt got as far as building its manifest; the byte count is
// whatever the shared cell last held.
void publish_failure(NodeEventSender& events, const identity::DeviceId& device, std::string error,
                     std::optional<std::string> transfer_id, std::optional<std::uint64_t> bytes_done) {
  events.send(
      NodeEvent{NodeEvent::TransferFailed{device, std::move(error), false, std::move(transfer_id), bytes_done}});
}

}  // namespace

rt::Task<NodeResult<transfer::TransferSummary>> send_with_resume(identity::DeviceId device, SendAttemptSteps steps,
                                                                 rt::CancellationToken token) {
  auto ex = co_await boost::asio::this_coro::executor;
  // Kept outside the loop so that its state carries over from one interruption to the next.
  connection::Backoff backoff;
  std::uint32_t attempt = 0;
  auto transfer_id = std::make_shared<std::optional<std::string>>();
  // A cell given by the caller is used directly, so the caller can read the count too; otherwise a
  // private one serves the failure events.
  auto last_done = steps.last_done ? steps.last_done : std::make_shared<std::optional<std::uint64_t>>();
  for (;;) {
    // This also catches a cancellation during the pause at the end of the loop, whose own result
    // is dropped.
    if (token.is_cancelled()) {
      publish_failure(steps.events, device, "cancelled", *transfer_id, *last_done);
      co_return NodeError::transfer(transfer::TransferError::cancelled());
    }
    ++attempt;
    auto connecting = steps.connect(token, attempt > 1);
    auto session = co_await std::move(connecting);
    // A failed connect ends the whole send, even on a resume: the pause and retry below are for
    // interrupted sends, and the connect step makes its own passes.
    if (!session) {
      publish_failure(steps.events, device, session.error().display(), *transfer_id, *last_done);
      co_return NodeError::connection(session.error());
    }
    auto [sink, records] = rt::unbounded_channel<transfer::TransferProgress>();
    auto relay = rt::spawn(ex, relay_transfer_progress(steps.events, std::move(records), last_done));
    auto sending = steps.send(std::move(*session), std::move(sink), token,
                              [transfer_id, told = steps.on_transfer_id](const std::string& id) {
                                *transfer_id = id;
                                if (told) told(id);
                              });
    auto sent = co_await std::move(sending);
    // The attempt's progress sender is gone with the send: the relay ends
    // once it has published every report.
    auto relayed = relay.join();
    (void)co_await std::move(relayed);
    if (sent) {
      steps.events.send(NodeEvent{NodeEvent::TransferDone{device, *sent, false}});
      co_return std::move(*sent);
    }
    const transfer::TransferError& e = sent.error();
    // Interruptions of attempts 1 to 5 go round again; at the sixth, 6 >= 6 makes the error final.
    // If the token was cancelled meanwhile, the send's own error is what gets reported.
    if (!e.is_interruption() || attempt >= kSendAttempts || token.is_cancelled()) {
      publish_failure(steps.events, device, e.display(), *transfer_id, *last_done);
      co_return NodeError::transfer(e);
    }
    VHB_LOG_INFO(kLogTarget, "transfer interrupted; will resume", log::field("error", e.display()),
                 log::field("attempt", attempt));
    auto waiting = rt::sleep_for(backoff.next_delay(), token);
    (void)co_await std::move(waiting);
  }
}

rt::Task<NodeResult<transfer::TransferSummary>> Node::send_files(
    identity::DeviceId device, std::vector<transfer::SendItem> items, rt::CancellationToken token,
    std::function<void(const std::string&)> on_transfer_id, std::shared_ptr<std::optional<std::uint64_t>> last_done) {
  // A refusal here returns before the loop, so no transfer_failed event is published for it.
  auto allowed = ensure_allowed(protocol::Capability::FileTransfer);
  if (!allowed) co_return allowed.error();
  auto manager = connections;
  SendAttemptSteps steps;
  // A resume dials with every pass even when the receiver said goodbye: it
  // may be restarting, and the send goes on from its journal once it is back.
  steps.connect = [manager, device](rt::CancellationToken cancel, bool resuming) {
    return manager->connect(device, std::move(cancel), kSendConnectPasses,
                            resuming ? connection::Recall::Resume : connection::Recall::Heed);
  };
  // The step runs once per attempt, so it hands over `items` without moving them; a move would
  // leave the next attempt with nothing to send.
  steps.send = [pool = workers, items = std::move(items), own = own_id()](
                   session::Session session, transfer::ProgressSink progress, rt::CancellationToken cancel,
                   std::function<void(const std::string&)> on_manifest) {
    return transfer::send_files_on_session(pool, std::move(session), items, own, std::move(progress), std::move(cancel),
                                           std::move(on_manifest));
  };
  steps.events = events;
  steps.on_transfer_id = std::move(on_transfer_id);
  steps.last_done = std::move(last_done);
  auto sending = send_with_resume(device, std::move(steps), std::move(token));
  co_return co_await std::move(sending);
}

}  // namespace vhb::node
