/*
 * Dials and answers WebRTC connections whose descriptions travel through an OfferSignaling.
 * Dialling checks the peer once, then lets dial_with_retry start attempts from a factory.
 * Listening spawns the offer watch, which feeds accept_offer: trust check, answer slot, then a
 * detached answer that puts its connection on the transport's inbound queue. Listeners share that
 * queue's receiver, and a listener's close closes it.
 */
#include "transport_webrtc/web_rtc_transport.hpp"

#include <algorithm>

#include "rt/spawn.hpp"

namespace vhb::transport_webrtc {

using transport::TransportError;

namespace {

class WebRtcListener final : public transport::Listener {
 public:
  WebRtcListener(transport::PeerEndpoint local,
                 std::shared_ptr<rt::Receiver<std::shared_ptr<transport::Connection>>> queue,
                 rt::CancellationToken watching)
      : local_(std::move(local)), queue_(std::move(queue)), watching_(std::move(watching)) {}
  transport::PeerEndpoint local_endpoint() const override { return local_; }
  rt::Task<transport::TransportResult<std::shared_ptr<transport::Connection>>> accept() override {
    auto next = co_await queue_->recv();
    // An empty result means the queue has ended, as it does after close(); the error lets an
    // accept loop stop.
    if (!next) co_return TransportError::closed("listener closed");
    co_return std::move(*next);
  }
  rt::Task<void> close() override {
    // Stops the intake of offers before the queue shuts. Answers already running do not hold this
    // token, so they are not cancelled here.
    watching_.cancel();
    queue_->close();
    co_return;
  }

 private:
  transport::PeerEndpoint local_;
  std::shared_ptr<rt::Receiver<std::shared_ptr<transport::Connection>>> queue_;
  rt::CancellationToken watching_;  // the offer watch, which the listener's close ends
};

}  // namespace

transport::TransportResult<void> OfferSignaling::check_peer(const PublicKey&) const { return {}; }

rt::Task<void> OfferSignaling::watch_offers(TrustedKeySource, AcceptOffer, rt::CancellationToken) { co_return; }

WebRtcTransport::WebRtcTransport(rt::Executor ex, std::string server, PublicKey own_key,
                                 std::shared_ptr<OfferSignaling> signaling, TrustedKeySource trusted_keys,
                                 NewPeerConnection new_peer)
    : ex_(std::move(ex)),
      server_(std::move(server)),
      own_key_(own_key),
      signaling_(std::move(signaling)),
      trusted_keys_(std::move(trusted_keys)),
      new_peer_(std::move(new_peer)) {
  // Made here and not in listen(), because accept_offer can be called without a listener. Finished
  // connections wait in the queue until one accepts them.
  auto [sender, receiver] = rt::channel<std::shared_ptr<transport::Connection>>(kListenerQueue);
  inbound_ = std::move(sender);
  accepted_ = std::make_shared<rt::Receiver<std::shared_ptr<transport::Connection>>>(std::move(receiver));
}

transport::TransportInfo WebRtcTransport::info() const {
  return {.max_streams = 1024,
          .native_streams = false,
          .via_rendezvous = true,
          .over_cable = false,
          .transport_encrypted = true,
          .implemented = true};
}

bool WebRtcTransport::handles(const transport::PeerEndpoint& endpoint) const {
  return endpoint.kind == transport::TransportKind::WebRtc;
}

rt::Task<transport::TransportResult<std::shared_ptr<transport::Connection>>> WebRtcTransport::connect(
    const transport::PeerEndpoint& endpoint, const rt::CancellationToken& cancel) {
  auto key = peer_key_of(endpoint);
  if (!key) co_return key.error();
  if (auto usable = signaling_->check_peer(*key); !usable) co_return usable.error();
  auto signaling = signaling_;
  const PublicKey peer_key = *key;
  // Captures the signalling and the key by value, not `this`, so an attempt does not reach into
  // the transport's members.
  ExchangeOffer exchange = [signaling, peer_key](std::string offer) {
    return signaling->exchange_offer(peer_key, std::move(offer));
  };
  auto new_peer = new_peer_;
  auto remote = endpoint;
  // A factory instead of a task: each attempt needs a task of its own.
  auto dialling =
      dial_with_retry(cancel, [new_peer, exchange, remote] { return dial_attempt(new_peer, exchange, remote); });
  co_return co_await std::move(dialling);
}

rt::Task<transport::TransportResult<std::shared_ptr<transport::Listener>>> WebRtcTransport::listen(
    const transport::PeerEndpoint&) {
  rt::CancellationToken watching;
  // A strong pointer would let the running watch keep the transport alive. The transport must be
  // owned by a shared_ptr, or lock() gives null and offers from the watch are dropped.
  std::weak_ptr<WebRtcTransport> weak = weak_from_this();
  AcceptOffer accept = [weak](const PublicKey& peer_key, std::string offer_sdp, SendAnswer send) {
    auto self = weak.lock();
    return self && self->accept_offer(peer_key, std::move(offer_sdp), std::move(send));
  };
  rt::spawn(ex_, signaling_->watch_offers(trusted_keys_, std::move(accept), watching));
  co_return std::shared_ptr<transport::Listener>(std::make_shared<WebRtcListener>(own_endpoint(), accepted_, watching));
}

bool WebRtcTransport::accept_offer(const PublicKey& peer_key, std::string offer_sdp, SendAnswer send) {
  // Read afresh for each offer, so blocking a device takes effect at its next offer.
  const auto trusted = trusted_keys_();
  if (std::find(trusted.begin(), trusted.end(), peer_key) == trusted.end()) return false;
  // Taken after the trust check, so unknown keys use up no answer slots.
  auto slot = slots_->try_take(peer_key);
  if (!slot) return false;
  // The slot and the task are parameters, not captures: parameters live in the coroutine's frame,
  // while captures would die with the lambda at the end of this call.
  auto answering = [](std::shared_ptr<AnswerSlots::Slot> slot, rt::Task<void> answer) -> rt::Task<void> {
    co_await std::move(answer);
    (void)slot;  // the place is held until the answer has ended
  };
  rt::spawn(ex_, answering(std::make_shared<AnswerSlots::Slot>(std::move(*slot)),
                           run_answer(new_peer_, std::move(offer_sdp), std::move(send),
                                      rendezvous_endpoint(server_, peer_key), inbound_)));
  // Says that answering has begun, not that it will succeed; later failures do not come back
  // through this value.
  return true;
}

}  // namespace vhb::transport_webrtc
