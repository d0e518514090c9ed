/*
 * Carries session descriptions as sealed signals between the mailboxes of two devices.
 * exchange_offer sends an offer under a new session id and polls that session's answer mailbox;
 * watch_offers polls the offer mailboxes of the trusted peers and passes each message to handle,
 * which opens it, checks time and session, and calls accept with a sender for the answer. Both
 * sides must derive the same keys and mailboxes for the pair, and the session id ties an answer to
 * its offer.
 */
#include "transport_webrtc/rendezvous_offers.hpp"

#include <algorithm>

#include "crypto/random.hpp"
#include "log/log.hpp"
#include "rt/clock.hpp"
#include "rt/deadline.hpp"
#include "rt/sleep.hpp"

namespace vhb::transport_webrtc {

using rendezvous::bytes_of;
using transport::TransportError;
using transport::TransportResult;

// One peer as watched for one poll: its token finds the peer of a message, and its keys open the
// offer and seal the answer.
struct RendezvousOffers::Watched {
  rendezvous::Mailbox offers;  // this device's offer mailbox of the pair
  PublicKey peer_key{};
  rendezvous::RendezvousKeys keys;
};

namespace {

// Gives nothing when the token, seal, encoding or kind of signal does not fit, so callers skip the
// message and go on.
template <class T>
std::optional<T> open_signal(const rendezvous::RendezvousKeys& keys, const rendezvous::Mailbox& mailbox,
                             const rendezvous::PolledMessage& message) {
  if (message.mailbox != mailbox.token) return std::nullopt;
  auto plain = rendezvous::open_sealed(keys, bytes_of(mailbox.id), message.body);
  if (!plain) return std::nullopt;
  auto signal = rendezvous::Signal::deserialize(*plain);
  if (!signal) return std::nullopt;
  auto* value = std::get_if<T>(&signal->value);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::vector<std::uint8_t> sealed_signal(const rendezvous::RendezvousKeys& keys, const rendezvous::Mailbox& mailbox,
                                        rendezvous::Signal signal) {
  return rendezvous::seal(keys, bytes_of(mailbox.id), rendezvous::encode_signal(signal));
}

// Sends one answer, sealed into the answer mailbox of the offer's session.
SendAnswer answer_sender(std::shared_ptr<rendezvous::Signaling> signaling, rendezvous::RendezvousKeys keys,
                         rendezvous::SessionId session) {
  // The returned coroutine lambda must outlive its running task, since the task reads the captures
  // from it.
  return [signaling, keys, session](std::string answer_sdp) -> rt::Task<TransportResult<void>> {
    const auto mailbox = rendezvous::derive_mailbox(keys, rendezvous::kAnswerPurpose, session);
    auto body = sealed_signal(keys, mailbox, {rendezvous::Answer{session, std::move(answer_sdp)}});
    auto sending = signaling->send(mailbox.id, std::move(body));
    auto sent = co_await std::move(sending);
    if (!sent) co_return TransportError::other(sent.error());
    co_return TransportResult<void>{};
  };
}

}  // namespace

// Old entries go first, so a session seen at 1000 is a repeat at 1120 and fresh again at 1121. The
// purge outlasts the clock window: an offer stamped 60 s ahead stays acceptable for 120 s, and its
// session is still known at that age.
bool SeenOffers::first_sight(const rendezvous::SessionId& session, std::uint64_t now_secs) {
  std::lock_guard lock(mutex_);
  std::erase_if(seen_, [now_secs](const auto& entry) {
    // An entry later than now, as after the clock was set back, counts as age 0 instead of
    // wrapping round.
    const std::uint64_t age = now_secs > entry.second ? now_secs - entry.second : 0;
    return age >= SEEN_PURGE_SECS;
  });
  auto [it, inserted] = seen_.try_emplace(session, now_secs);
  if (!inserted) it->second = now_secs;
  return inserted;
}

bool within_clock_window(std::uint64_t ts, std::uint64_t now_secs) {
  // Subtracts the smaller from the larger, as the values are unsigned: at 1000, stamps from 940 to
  // 1060 pass and 1061 does not.
  const std::uint64_t apart = ts > now_secs ? ts - now_secs : now_secs - ts;
  return apart <= OFFER_CLOCK_WINDOW_SECS;
}

RendezvousOffers::RendezvousOffers(std::shared_ptr<rendezvous::Signaling> signaling, noise::PrivateKey own_key)
    : signaling_(std::move(signaling)), own_key_(std::move(own_key)) {}

TransportResult<void> RendezvousOffers::check_peer(const PublicKey& peer_key) const {
  // Only the derivation is tried; its keys are not kept.
  if (!rendezvous::derive_rendezvous_keys(own_key_, peer_key)) return TransportError::other("invalid peer key");
  return {};
}

rt::Task<TransportResult<std::string>> RendezvousOffers::exchange_offer(const PublicKey& peer_key,
                                                                        std::string offer_sdp) {
  auto pair = rendezvous::derive_rendezvous_keys(own_key_, peer_key);
  if (!pair) co_return TransportError::other("invalid peer key");
  const auto keys = *pair;
  // A new session each attempt, so that an answer to an earlier one cannot complete it.
  rendezvous::SessionId session{};
  crypto::random_bytes(session);

  // Derived with the peer's key, as watched_peers on the other device derives it with its own.
  const auto offers = rendezvous::derive_mailbox(keys, rendezvous::kOfferPurpose, peer_key);
  auto body = sealed_signal(keys, offers, {rendezvous::Offer{session, std::move(offer_sdp), rt::unix_time_s()}});
  auto sending = signaling_->send(offers.id, std::move(body));
  if (auto sent = co_await std::move(sending); !sent) co_return TransportError::other(sent.error());

  // The connect's own limit ends the wait for an answer that never comes.
  const auto answers = rendezvous::derive_mailbox(keys, rendezvous::kAnswerPurpose, session);
  // A poll without a fitting answer just starts the next one; a failed poll ends the exchange.
  for (;;) {
    auto polling = signaling_->poll({answers.token}, kOfferPollWait);
    auto polled = co_await std::move(polling);
    if (!polled) co_return TransportError::other(polled.error());
    for (const auto& message : *polled) {
      auto answer = open_signal<rendezvous::Answer>(keys, answers, message);
      if (answer && answer->session == session) co_return std::move(answer->sdp);
    }
  }
}

std::vector<RendezvousOffers::Watched> RendezvousOffers::watched_peers(const TrustedKeySource& trusted) const {
  std::vector<Watched> out;
  const auto& own = own_key_.public_key();
  for (const auto& peer_key : trusted()) {
    // Counts only peers whose keys could be derived; once 64 are listed, later keys in the
    // source's order are not watched.
    if (out.size() == kMaxWatchedPeers) break;
    auto keys = rendezvous::derive_rendezvous_keys(own_key_, peer_key);
    if (!keys) continue;  // a low-order key can neither offer nor be answered
    out.push_back({rendezvous::derive_mailbox(*keys, rendezvous::kOfferPurpose, own), peer_key, *keys});
  }
  return out;
}

void RendezvousOffers::handle(const std::vector<Watched>& peers, const rendezvous::PolledMessage& message,
                              SeenOffers& seen, const AcceptOffer& accept) const {
  auto peer =
      std::find_if(peers.begin(), peers.end(), [&](const Watched& w) { return w.offers.token == message.mailbox; });
  if (peer == peers.end()) return;
  auto offer = open_signal<rendezvous::Offer>(peer->keys, peer->offers, message);
  if (!offer) return;
  const std::uint64_t now = rt::unix_time_s();
  if (!within_clock_window(offer->ts, now)) return;
  // The last check, so only offers that opened and lie within the window are remembered.
  if (!seen.first_sight(offer->session, now)) return;
  (void)accept(peer->peer_key, std::move(offer->sdp), answer_sender(signaling_, peer->keys, offer->session));
}

rt::Task<void> RendezvousOffers::watch_offers(TrustedKeySource trusted, AcceptOffer accept,
                                              rt::CancellationToken cancel) {
  // Lives across polls, so an offer delivered again in a later one is still known as a repeat.
  SeenOffers seen;
  while (!cancel.is_cancelled()) {
    // Rebuilt before every poll: a device paired meanwhile is watched from
    // the next poll on, a blocked one is left at once.
    const auto peers = watched_peers(trusted);
    if (peers.empty()) {
      co_await rt::sleep_for(kNoPeersWait, cancel);
      continue;
    }
    std::vector<std::string> tokens;
    tokens.reserve(peers.size());
    for (const auto& p : peers) tokens.push_back(p.offers.token);
    // The tokens are moved away; `peers` stays, since handle looks the messages up in the same
    // list.
    auto polling = signaling_->poll(std::move(tokens), kOfferPollWait);
    auto raced = co_await rt::with_cancel(cancel, std::move(polling));
    // An empty `raced` means cancelled; an error inside it means the poll failed, which only
    // pauses the watch.
    if (!raced) break;
    if (!*raced) {
      VHB_LOG_DEBUG(kLogTarget, "rendezvous poll failed", log::field("error", raced->error()));
      // Not raced: a close during the pause is seen at the next wait.
      co_await rt::sleep_for(kFailedPollPause);
      continue;
    }
    for (const auto& message : **raced) handle(peers, message, seen, accept);
  }
}

}  // namespace vhb::transport_webrtc
