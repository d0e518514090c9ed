/*
 * Holds offers and code entries in one map keyed by pairing id, told apart by their version field.
 * Creating either kind builds the entry, purges what has expired, makes room within that kind and
 * then inserts; take removes what it returns, so an id works once. No timer runs: expired entries
 * stay until the next creation, so the counts may include them and take may return one, which
 * is_expired tells. The failure counter lives beside the map and acts on code entries only.
 */
#include "pairing/pending_pairings.hpp"

#include <algorithm>
#include <limits>
#include <map>

#include "crypto/random.hpp"
#include "crypto/secret.hpp"
#include "pairing/endpoint_hints.hpp"
#include "pairing/pairing_code.hpp"

namespace vhb::pairing {

using Key = std::array<std::uint8_t, kPairingIdSize>;

// The table and the limiter are used by the node's tasks on the network
// thread alone (offers and codes made for the local API, pairings answered):
// no lock.
struct PendingPairings::Entries {
  CodeDraw draw;
  std::map<Key, PairingOfferPayload> map;
};

struct PendingPairings::Failures {
  FailureWindow window;
};

namespace {

Key key_of(std::span<const std::uint8_t> id) {
  Key key{};
  std::copy_n(id.begin(), std::min(id.size(), key.size()), key.begin());
  return key;
}

std::uint32_t secure_draw() {
  std::array<std::uint8_t, 4> bytes{};
  crypto::random_bytes(bytes);
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

void purge_expired(std::map<Key, PairingOfferPayload>& map) {
  std::erase_if(map, [](const auto& entry) { return entry.second.is_expired(); });
}

// Drops the oldest entries of one kind until fewer than `limit` remain.
void make_room(std::map<Key, PairingOfferPayload>& map, std::uint16_t version, std::size_t limit) {
  // Each pass rescans the map and erases at most one entry. With eight codes and a limit of 8, one
  // goes and seven remain, leaving a place for the new one. The limit must be at least 1: with 0
  // the loop would go on to erase the end iterator once no entry of the kind was left.
  for (;;) {
    auto oldest = map.end();
    std::size_t count = 0;
    for (auto it = map.begin(); it != map.end(); ++it) {
      if (it->second.v != version) continue;
      ++count;
      if (oldest == map.end() || it->second.expires_at < oldest->second.expires_at) oldest = it;
    }
    if (count < limit) return;
    map.erase(oldest);
  }
}

PairingOfferPayload base_entry(const identity::DeviceInfo& host, std::vector<transport::PeerEndpoint> hints) {
  PairingOfferPayload entry;
  entry.host_key = host.public_key;
  entry.host_name = host.device_name;
  entry.hints = trim_hints(std::move(hints));
  // The lifetime is the same for both kinds, which is what lets make_room take the smallest
  // expires_at as the oldest entry.
  entry.expires_at = rt::unix_time_s() + kEntryLifetimeSeconds;
  return entry;
}

}  // namespace

PendingPairings::PendingPairings() : PendingPairings(with_code_draws(secure_draw)) {}

PendingPairings PendingPairings::with_code_draws(CodeDraw draw) {
  auto entries = std::make_shared<Entries>();
  entries->draw = std::move(draw);
  return PendingPairings(std::move(entries), std::make_shared<Failures>());
}

PairingOfferPayload PendingPairings::create_offer(const identity::DeviceInfo& host,
                                                  std::vector<transport::PeerEndpoint> hints) const {
  const auto id = crypto::random_array<kPairingIdSize>();
  crypto::SecretArray<kPairingSecretSize> secret;
  crypto::random_bytes(secret.span());
  PairingOfferPayload offer = base_entry(host, std::move(hints));
  offer.v = kOfferVersion;
  offer.id.assign(id.begin(), id.end());
  offer.secret.assign(secret.span());

  purge_expired(entries_->map);
  make_room(entries_->map, kOfferVersion, kMaxPendingOffers);
  // The table keeps its own copy; the returned offer is the caller's, and changing it does not
  // touch the stored one.
  entries_->map.insert_or_assign(id, offer);
  return offer;
}

PairingResult<PendingCode> PendingPairings::create_code(const identity::DeviceInfo& host,
                                                        std::vector<transport::PeerEndpoint> hints) const {
  PendingCode code;
  code.entry = base_entry(host, std::move(hints));
  code.entry.v = kCodeEntryVersion;
  code.entry.host_id = host.device_id;

  purge_expired(entries_->map);
  // Done before drawing, so at most seven other codes are left to collide with.
  make_room(entries_->map, kCodeEntryVersion, kMaxPendingCodes);
  for (int draw = 0; draw < kMaxCodeDraws; ++draw) {
    std::string digits = code_digits(entries_->draw());
    CodeKeys keys = derive_code_keys(host.device_id, digits);
    // Codes of one node differ in their digits exactly when their ids differ.
    if (entries_->map.contains(keys.id)) continue;
    code.digits = std::move(digits);
    code.entry.id.assign(keys.id.begin(), keys.id.end());
    code.entry.secret = std::move(keys.secret);
    entries_->map.insert_or_assign(keys.id, code.entry);
    return code;
  }
  return PairingError::no_free_code();
}

std::optional<PairingOfferPayload> PendingPairings::take(std::span<const std::uint8_t> id) const {
  // Checked first because key_of pads a short id with zeros and cuts a long one, so a wrong length
  // could otherwise match another entry.
  if (id.size() != kPairingIdSize) return std::nullopt;
  // Extracting finds and removes in one step, and the entry is then moved out without copying its
  // secret.
  auto node = entries_->map.extract(key_of(id));
  if (!node) return std::nullopt;
  return std::move(node.mapped());
}

void PendingPairings::note_failure() const {
  bool wipe = false;
  FailureWindow& w = failures_->window;
  const rt::Instant now = rt::clock().now();
  // A window opens with the first failure and is replaced by the first one at least 60 s later,
  // which counts as 1. If now lies before the start, the old window goes on.
  if (!w.window_start || (*w.window_start <= now && now - *w.window_start >= kFailureWindow)) {
    w.window_start = now;
    w.failures = 1;
  } else {
    // Stops at the maximum, since wrapping to 0 would end the wiping. The 31st failure in a window
    // is the first to wipe, and each later one in it wipes again, as the count is not reset.
    if (w.failures < std::numeric_limits<std::uint32_t>::max()) ++w.failures;
    wipe = w.failures > kFailuresTolerated;
  }
  if (!wipe) return;
  std::erase_if(entries_->map, [](const auto& entry) { return entry.second.v == kCodeEntryVersion; });
}

void PendingPairings::clear() const { entries_->map.clear(); }

std::size_t PendingPairings::size() const { return entries_->map.size(); }

std::size_t PendingPairings::code_count() const {
  // Counted by a scan on each call, so no separate counter has to follow every insert and erase.
  return static_cast<std::size_t>(
      std::ranges::count_if(entries_->map, [](const auto& entry) { return entry.second.v == kCodeEntryVersion; }));
}

FailureWindow PendingPairings::failure_window() const { return failures_->window; }

}  // namespace vhb::pairing
