/*
 * Answers a pairing connection. serve_pairing_connection calls pair_respond, reports its result,
 * waits for the stream to be let go, pauses and closes. pair_respond bounds handshake_phase with a
 * deadline, then confirms, saves, sends PairDone and ends the stream. The stream finally moves to
 * a task of its own, whose handle travels in the outcome so that wait_for_stream_let_go can hold
 * back the close.
 */
#include "pairing/pair_respond.hpp"

#include <boost/asio/this_coro.hpp>

#include "pairing/endpoint_hints.hpp"
#include "pairing/pair_confirm.hpp"
#include "pairing/pairing_handshake.hpp"
#include "pairing/pairing_messages.hpp"
#include "rt/deadline.hpp"
#include "rt/sleep.hpp"
#include "rt/spawn.hpp"

namespace vhb::pairing {

namespace {

// Steps up to the SAS: the id, the entry, the handshake.
rt::Task<PairingResult<PairingChannel>> handshake_phase(transport::TransportStream stream, PendingPairings pending,
                                                        session::SharedHandshakeConfig identity) {
  std::array<std::uint8_t, kPairingIdSize> id{};
  const std::span<std::uint8_t> id_span(id);
  auto read = co_await rt::read_exact(*stream.reader, id_span);
  if (!read) co_return PairingError::session(session::io_error(read.error()));

  // Taken before anything else is tried: every entry serves one attempt.
  auto entry = pending.take(id);
  if (!entry) {
    // Only an id that matches no entry is counted here; an expired entry or a failed handshake is
    // not.
    pending.note_failure();
    co_return PairingError::unknown_code();
  }
  if (entry->is_expired()) co_return PairingError::code_expired();
  // The secret is passed as a view into entry, which therefore has to stay in this frame until the
  // handshake returns.
  auto channel = co_await respond_pairing_handshake(std::move(stream), entry->id, entry->secret.span(), *identity);
  co_return channel;
}

// Flushes after the send so that the record does not sit in the writer's buffer; a failed send
// skips the flush and is returned as it is.
rt::Task<session::SessionResult<void>> send_pair_done(session::SessionStream& stream, PairDonePayload done) {
  auto sent = co_await stream.send(protocol::MessageType::PairDone, done);
  if (!sent) co_return sent;
  auto flushed = co_await stream.writer().flush();
  co_return flushed;
}

rt::Task<session::SessionResult<void>> finish_stream(session::SessionStream& stream) {
  auto finished = co_await stream.finish();
  co_return finished;
}

// Ends the stream within `limit`; how that went is not reported.
rt::Task<void> finish_within(session::SessionStream& stream, rt::Duration limit) {
  auto finishing = finish_stream(stream);
  (void)co_await rt::with_deadline(rt::never_cancelled(), limit, std::move(finishing));
}

// Our side has ended; the peer may still be writing its own end, which a
// stream let go of now would refuse. So the stream is kept, on its own task
// (the outcome is reported without waiting), until the peer's end, a failure
// (the connection's close) or the close drain's bound.
rt::TaskHandle<void> let_go_after_peers_end(rt::Executor ex, session::SessionStream stream) {
  // The stream is a parameter and not a capture: a coroutine keeps its parameters in its own
  // frame, while captures would die with this temporary lambda at the end of the statement.
  return rt::spawn(std::move(ex), [](session::SessionStream s) -> rt::Task<void> {
    auto closing = s.close();
    (void)co_await std::move(closing);
  }(std::move(stream)));
}

}  // namespace

// Returns at once when there is no handle, as in an outcome from pair_on_connection, which does
// not set one. The outcome is borrowed and must outlive the wait.
rt::Task<void> wait_for_stream_let_go(const PairingOutcome& outcome) {
  if (!outcome.stream_let_go) co_return;
  auto joining = outcome.stream_let_go->join();
  (void)co_await std::move(joining);
}

rt::Task<PairingResult<PairingOutcome>> pair_respond(std::shared_ptr<transport::Connection> connection,
                                                     transport::TransportStream stream, PendingPairings pending,
                                                     PairingSide local, SavePairedDevice save) {
  const rt::Duration limit = session::handshake_deadline(connection->kind());
  auto phase = handshake_phase(std::move(stream), pending, local.identity);
  auto raced = co_await rt::with_deadline(rt::never_cancelled(), limit, std::move(phase));
  if (!raced) co_return PairingError::confirmation_timeout();
  if (!*raced) co_return raced->error();
  // The first star opens the deadline's result, the second the PairingResult; both were checked
  // above. The channel is moved because it carries the stream.
  PairingChannel channel = std::move(**raced);

  auto confirmed =
      co_await pair_confirm(channel.stream, channel.peer.device, channel.sas, local.prompt, local.endpoints);
  if (!confirmed) {
    // After a local decline the refusal is already sent, so the stream is ended in order and kept
    // for a while instead of being dropped, which gives that record time to arrive. An error
    // result has no outcome to carry the handle.
    co_await finish_within(channel.stream, limit);
    let_go_after_peers_end(co_await boost::asio::this_coro::executor, std::move(channel.stream));
    co_return confirmed.error();
  }

  PairingOutcome outcome;
  outcome.peer = channel.peer.device;
  outcome.endpoints = endpoints_for_peer(std::move(*confirmed), connection->remote_endpoint());
  outcome.sas = channel.sas;
  // Must come before PairDone, which tells the peer how the save went.
  auto saving = save(outcome);
  const std::optional<std::string> save_error = co_await std::move(saving);

  PairDonePayload done;
  // No text from save means ok. With the text "disk full" the peer receives ok false and that
  // reason, and its attempt ends as PeerSaveFailed.
  done.ok = !save_error;
  done.reason = save_error.value_or(std::string());
  // The save is settled by now, so a PairDone that cannot be sent in time does not change this
  // side's result.
  auto sending = send_pair_done(channel.stream, std::move(done));
  (void)co_await rt::with_deadline(rt::never_cancelled(), limit, std::move(sending));
  co_await finish_within(channel.stream, limit);
  // Last use of the channel's stream, which is moved away here.
  outcome.stream_let_go = let_go_after_peers_end(co_await boost::asio::this_coro::executor, std::move(channel.stream));

  if (save_error) co_return PairingError::save_failed(*save_error);
  co_return outcome;
}

rt::Task<PairingResult<PairingOutcome>> serve_pairing_connection(std::shared_ptr<transport::Connection> connection,
                                                                 transport::TransportStream stream,
                                                                 PendingPairings pending, PairingSide local,
                                                                 SavePairedDevice save, PairingReport report) {
  // connection is copied, not moved, because it is closed below.
  auto attempt = pair_respond(connection, std::move(stream), std::move(pending), std::move(local), std::move(save));
  auto result = co_await std::move(attempt);
  // Reported before the wait and the pause, so that neither delays the news.
  if (report) report(result);
  // Only a success carries a handle to wait on; after a failure the pause alone separates the
  // report from the close.
  if (result) co_await wait_for_stream_let_go(*result);
  const rt::Duration pause = kResponderClosePause;
  co_await rt::sleep_for(pause);
  std::string reason(kPairingFinishedReason);
  co_await connection->close(std::move(reason));
  co_return result;
}

}  // namespace vhb::pairing
