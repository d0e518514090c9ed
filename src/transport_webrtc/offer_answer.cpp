/*
 * Runs each half of the set-up as one task that awaits its steps in a fixed order and stops at the
 * first error. Dialling makes the channel, then the offer, trades it for the answer and applies
 * that; answering applies the offer, sends its answer and then waits for the channel. Both end in
 * open_channel_connection. A set-up that ends early must still close its peer connection: a guard
 * does it for a dial, answer_offer for a failed answer, run_answer for one out of time.
 */
#include "transport_webrtc/offer_answer.hpp"

#include <boost/asio/this_coro.hpp>

#include "log/log.hpp"
#include "rt/deadline.hpp"
#include "transport_webrtc/data_channel_slot.hpp"
#include "transport_webrtc/local_description.hpp"
#include "transport_webrtc/web_rtc_connection.hpp"

namespace vhb::transport_webrtc {

using transport::TransportError;

namespace {

TransportError stack_error(const std::string& text) { return TransportError::other("webrtc: " + text); }

// Leaves closing to answer_offer, so each step may simply return its error. The channel receiver
// is in place before the offer is applied, so that no channel arrives unheard.
rt::Task<ConnectResult> answer_with(std::shared_ptr<PeerConnection> peer, std::string offer_sdp, SendAnswer send,
                                    transport::PeerEndpoint remote) {
  // The first channel the dialler opens goes to this task; later ones are dropped.
  auto receiver = first_data_channel(*peer);

  SessionDescription offer{SdpType::Offer, std::move(offer_sdp)};
  auto applying = peer->set_remote_description(offer);
  if (auto applied = co_await std::move(applying); !applied) co_return stack_error(applied.error());
  auto answering = peer->create_answer();
  auto answer = co_await std::move(answering);
  if (!answer) co_return stack_error(answer.error());
  auto gathering = gather_local_description(*peer, std::move(*answer));
  auto local = co_await std::move(gathering);
  if (!local) co_return local.error();
  auto sending = send(std::move(local->sdp));
  if (auto sent = co_await std::move(sending); !sent) co_return sent.error();

  // Waits only after the answer is sent, since the dialler cannot connect without it.
  auto channel = co_await receiver.recv();
  if (!channel) co_return stack_error("no data channel");
  auto opening = open_channel_connection(peer, std::move(*channel), std::move(remote), false);
  co_return co_await std::move(opening);
}

}  // namespace

rt::Task<ConnectResult> dial_attempt(NewPeerConnection new_peer, ExchangeOffer exchange,
                                     transport::PeerEndpoint remote) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto created = co_await new_peer();
  if (!created) co_return created.error();
  auto peer = std::move(*created);
  // Covers the returns, and a drop of the task, from here to disarm.
  PeerConnectionGuard guard(ex, peer);
  // Made before the offer, so that the offer describes a data channel.
  auto making_channel = peer->create_data_channel(std::string(kChannelLabel));
  auto channel = co_await std::move(making_channel);
  if (!channel) co_return stack_error(channel.error());
  auto offering = peer->create_offer();
  auto offer = co_await std::move(offering);
  if (!offer) co_return stack_error(offer.error());
  auto gathering = gather_local_description(*peer, std::move(*offer));
  auto local = co_await std::move(gathering);
  if (!local) co_return local.error();
  auto exchanging = exchange(std::move(local->sdp));
  auto answer_sdp = co_await std::move(exchanging);
  if (!answer_sdp) co_return answer_sdp.error();
  SessionDescription answer{SdpType::Answer, std::move(*answer_sdp)};
  auto applying = peer->set_remote_description(answer);
  if (auto applied = co_await std::move(applying); !applied) co_return stack_error(applied.error());

  auto opening = open_channel_connection(peer, std::move(*channel), std::move(remote), true);
  auto connection = co_await std::move(opening);
  // Disarmed on both outcomes: an opened connection now has the peer, and after a failure the peer
  // is closed and awaited just below, not a second time in the background.
  guard.disarm();
  if (!connection) {
    auto closing = peer->close();
    co_await std::move(closing);
  }
  co_return connection;
}

rt::Task<ConnectResult> answer_offer(NewPeerConnection new_peer, std::string offer_sdp, SendAnswer send,
                                     transport::PeerEndpoint remote) {
  auto created = co_await new_peer();
  if (!created) co_return created.error();
  auto peer = std::move(*created);
  auto answering = answer_with(peer, std::move(offer_sdp), std::move(send), std::move(remote));
  auto r = co_await std::move(answering);
  // One place closes the peer for every error of answer_with.
  if (!r) {
    auto closing = peer->close();
    co_await std::move(closing);
  }
  co_return r;
}

rt::Task<void> run_answer(NewPeerConnection new_peer, std::string offer_sdp, SendAnswer send,
                          transport::PeerEndpoint remote, rt::Sender<std::shared_ptr<transport::Connection>> queue) {
  auto ex = co_await boost::asio::this_coro::executor;
  // Keeps the peer connection in reach, so that the limit can close it.
  auto made = std::make_shared<std::shared_ptr<PeerConnection>>();
  // The coroutine reads its captures from this object, so answer_offer must hold it until the call
  // is done; it does, as its own parameter.
  NewPeerConnection keeping = [new_peer,
                               made]() -> rt::Task<transport::TransportResult<std::shared_ptr<PeerConnection>>> {
    auto r = co_await new_peer();
    if (r) *made = *r;
    co_return r;
  };
  auto work = answer_offer(std::move(keeping), std::move(offer_sdp), std::move(send), std::move(remote));
  auto raced = co_await rt::with_deadline(rt::never_cancelled(), kAnswerLimit, std::move(work));
  // Two layers: an empty `raced` means the limit passed with the work unfinished, so the peer is
  // closed here; an error inside it came in time, and answer_offer has already closed any peer it
  // had.
  if (!raced) {
    VHB_LOG_DEBUG(kLogTarget, "incoming webrtc connection timed out");
    close_peer_connection_later(ex, std::move(*made), std::chrono::milliseconds(0));
    co_return;
  }
  if (!*raced) {
    VHB_LOG_DEBUG(kLogTarget, "incoming webrtc connection failed", log::field("error", raced->error().display()));
    co_return;
  }
  (void)co_await queue.send(std::move(**raced));
}

}  // namespace vhb::transport_webrtc
