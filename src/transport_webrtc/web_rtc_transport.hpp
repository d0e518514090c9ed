#pragma once
// The web_rtc transport: a trusted device reached through one WebRTC data
// channel whose offer and answer travel through the rendezvous service. The
// service's client fills OfferSignaling for the dialling side and hands the
// offers it polls to accept_offer.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rt/mpsc.hpp"
#include "transport/transport.hpp"
#include "transport_webrtc/answer_slots.hpp"
#include "transport_webrtc/offer_answer.hpp"

namespace vhb::transport_webrtc {

// The public keys of the trusted devices that are not blocked.
using TrustedKeySource = std::function<std::vector<PublicKey>()>;
// Answers an offer from `peer_key` through `send`; false when it is dropped.
using AcceptOffer = std::function<bool(const PublicKey& peer_key, std::string offer_sdp, SendAnswer send)>;

class OfferSignaling {
 public:
  virtual ~OfferSignaling() = default;
  // Whether offers can be made to the device with `peer_key` at all; asked
  // once per connect, before any attempt.
  virtual transport::TransportResult<void> check_peer(const PublicKey& peer_key) const;
  // Sends our offer to the device with `peer_key`; gives its answer's text.
  virtual rt::Task<transport::TransportResult<std::string>> exchange_offer(const PublicKey& peer_key,
                                                                           std::string offer_sdp) = 0;
  // Watches for offers made to this device until `cancel` fires, handing each
  // fresh one to `accept`. Offers that come in-process need no watching.
  virtual rt::Task<void> watch_offers(TrustedKeySource trusted, AcceptOffer accept, rt::CancellationToken cancel);
};

inline constexpr std::size_t kListenerQueue = 16;

class WebRtcTransport final : public transport::Transport, public std::enable_shared_from_this<WebRtcTransport> {
 public:
  WebRtcTransport(rt::Executor ex, std::string server, PublicKey own_key, std::shared_ptr<OfferSignaling> signaling,
                  TrustedKeySource trusted_keys, NewPeerConnection new_peer);

  transport::TransportKind kind() const override { return transport::TransportKind::WebRtc; }
  // 1024 streams; reached through the rendezvous service, encrypted below the session too.
  transport::TransportInfo info() const override;
  bool handles(const transport::PeerEndpoint& endpoint) const override;
  // Up to three dial attempts within 30 s.
  rt::Task<transport::TransportResult<std::shared_ptr<transport::Connection>>> connect(
      const transport::PeerEndpoint& endpoint, const rt::CancellationToken& cancel) override;
  // Always at the transport's own endpoint, whatever is asked; the offers to
  // this device are watched for until the listener is closed.
  rt::Task<transport::TransportResult<std::shared_ptr<transport::Listener>>> listen(
      const transport::PeerEndpoint& local) override;

  transport::PeerEndpoint own_endpoint() const { return rendezvous_endpoint(server_, own_key_); }
  // Answers an offer from `peer_key` in a task of its own, when the device is
  // trusted and not blocked and its answers are within their bound; the
  // connection goes to the listener. False when the offer is dropped.
  bool accept_offer(const PublicKey& peer_key, std::string offer_sdp, SendAnswer send);

 private:
  rt::Executor ex_;
  std::string server_;
  PublicKey own_key_;
  std::shared_ptr<OfferSignaling> signaling_;
  TrustedKeySource trusted_keys_;
  NewPeerConnection new_peer_;
  std::shared_ptr<AnswerSlots> slots_ = AnswerSlots::create();
  rt::Sender<std::shared_ptr<transport::Connection>> inbound_;
  std::shared_ptr<rt::Receiver<std::shared_ptr<transport::Connection>>> accepted_;
};

}  // namespace vhb::transport_webrtc
