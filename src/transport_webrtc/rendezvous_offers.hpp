#pragma once
// The offers and answers of WebRTC links carried through the rendezvous
// service: sealed for the pair of devices and dropped into mailboxes that
// only the two of them can name. The dialling side sends its offer to the
// peer's offer mailbox and long-polls the answer mailbox of its session; the
// listening side long-polls the offer mailboxes of all its trusted devices
// and answers every fresh, authentic offer once.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "noise/dh.hpp"
#include "rendezvous/sealing.hpp"
#include "rendezvous/rendezvous_client.hpp"
#include "transport_webrtc/web_rtc_transport.hpp"

namespace vhb::transport_webrtc {

inline constexpr std::chrono::seconds kOfferPollWait{25};
inline constexpr std::chrono::seconds kNoPeersWait{5};
inline constexpr std::chrono::seconds kFailedPollPause{3};
// How far an offer's clock may be from ours.
inline constexpr std::uint64_t OFFER_CLOCK_WINDOW_SECS = 60;
// A session id seen this long ago or longer is forgotten.
inline constexpr std::uint64_t SEEN_PURGE_SECS = 121;
inline constexpr std::size_t kMaxWatchedPeers = 64;

// The session ids of the offers answered lately, for the replay check:
// whole Unix seconds at which each was last seen.
class SeenOffers {
 public:
  // True when `session` is fresh (and now remembered); a repeat only has its
  // time refreshed.
  bool first_sight(const rendezvous::SessionId& session, std::uint64_t now_secs);

 private:
  std::mutex mutex_;
  std::map<rendezvous::SessionId, std::uint64_t> seen_;
};

// Whether an offer made at `ts` is within the clock window of `now_secs`.
bool within_clock_window(std::uint64_t ts, std::uint64_t now_secs);

class RendezvousOffers final : public OfferSignaling {
 public:
  RendezvousOffers(std::shared_ptr<rendezvous::Signaling> signaling, noise::PrivateKey own_key);

  // "invalid peer key" for a key whose shared secret with ours is all zeros.
  transport::TransportResult<void> check_peer(const PublicKey& peer_key) const override;
  rt::Task<transport::TransportResult<std::string>> exchange_offer(const PublicKey& peer_key,
                                                                   std::string offer_sdp) override;
  rt::Task<void> watch_offers(TrustedKeySource trusted, AcceptOffer accept, rt::CancellationToken cancel) override;

 private:
  struct Watched;
  std::vector<Watched> watched_peers(const TrustedKeySource& trusted) const;
  void handle(const std::vector<Watched>& peers, const rendezvous::PolledMessage& message, SeenOffers& seen,
              const AcceptOffer& accept) const;

  std::shared_ptr<rendezvous::Signaling> signaling_;
  noise::PrivateKey own_key_;
};

}  // namespace vhb::transport_webrtc
