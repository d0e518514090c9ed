#pragma once
// The node's table of invitations waiting for another device: single-use
// offers (link and QR code) and six-digit codes, each alive for 120 s, with a
// failure limiter that wipes every pending code when ids that match nothing
// arrive too often. A cheap handle: every copy sees the same table.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "identity/device_info.hpp"
#include "pairing/pairing_offer.hpp"
#include "rt/clock.hpp"
#include "transport/peer_endpoint.hpp"

namespace vhb::pairing {

inline constexpr std::uint64_t kEntryLifetimeSeconds = 120;
inline constexpr std::chrono::seconds kFailureWindow{60};
// Failures tolerated per window; the next one wipes the pending codes.
inline constexpr std::uint32_t kFailuresTolerated = 30;
// Codes pending at once: a new code beyond this drops the oldest. Every
// pending code is one more chance in a million for each guess, and the table
// must not grow with a local client that asks for codes in a loop.
inline constexpr std::size_t kMaxPendingCodes = 8;
// Offers pending at once: a new offer beyond this drops the oldest (memory only:
// an offer's id and secret are random and cannot be guessed).
inline constexpr std::size_t kMaxPendingOffers = 64;
// Draws of one create_code before it gives up looking for digits that no
// pending code has: with at most seven other codes pending, sixteen draws
// that all collide mean a broken generator (a chance below 1e-80 otherwise).
inline constexpr int kMaxCodeDraws = 16;

// The failure limiter's state.
struct FailureWindow {
  std::optional<rt::Instant> window_start;
  std::uint32_t failures = 0;
};

// A code as create_code gives it: the six digits and the stored entry.
struct PendingCode {
  std::string digits;
  PairingOfferPayload entry;
};

class PendingPairings {
 public:
  // Draws a random 32-bit number for a code.
  using CodeDraw = std::function<std::uint32_t()>;

  // An empty table; code digits come from the system's secure generator.
  PendingPairings();
  // The same with the draws given (tests).
  static PendingPairings with_code_draws(CodeDraw draw);

  // Stores and returns a new offer: random id and secret, the host's key and
  // name, the hints after trim_hints, expiry in 120 s. Never fails.
  PairingOfferPayload create_offer(const identity::DeviceInfo& host, std::vector<transport::PeerEndpoint> hints) const;
  // Stores and returns a new code entry with its digits. NoFreeCode, and
  // nothing stored, when kMaxCodeDraws draws all gave digits of a pending code.
  PairingResult<PendingCode> create_code(const identity::DeviceInfo& host,
                                         std::vector<transport::PeerEndpoint> hints) const;
  // Removes and returns the entry stored under `id`.
  std::optional<PairingOfferPayload> take(std::span<const std::uint8_t> id) const;
  // Counts an id that matched no entry; may wipe every pending code.
  void note_failure() const;
  // Drops every entry (the failure window keeps its state).
  void clear() const;

  std::size_t size() const;
  std::size_t code_count() const;
  FailureWindow failure_window() const;

  struct Entries;
  struct Failures;

 private:
  PendingPairings(std::shared_ptr<Entries> entries, std::shared_ptr<Failures> failures)
      : entries_(std::move(entries)), failures_(std::move(failures)) {}
  std::shared_ptr<Entries> entries_;
  std::shared_ptr<Failures> failures_;
};

}  // namespace vhb::pairing
