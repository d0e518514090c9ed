#pragma once
// The initiator road: a device that holds an invitation (a decoded link, or
// a typed code) connects to the offering device and pairs with it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/result.hpp>

#include "error/shape.hpp"
#include "pairing/pairing_error.hpp"
#include "pairing/pairing_offer.hpp"
#include "pairing/pairing_side.hpp"
#include "rt/cancellation.hpp"
#include "rt/task.hpp"
#include "transport/transport_registry.hpp"
#include "transport/transport.hpp"
#include "trust/trust_store.hpp"

namespace vhb::pairing {

// How long after its expiry the initiator still tries an invitation: the two
// clocks may disagree, and the responder judges the expiry exactly.
inline constexpr std::uint64_t kInitiatorExpiryToleranceSeconds = 600;
// Added to the handshake limit for the whole attempt on the connection.
inline constexpr std::chrono::seconds kInitiatorConfirmAllowance{120};
inline constexpr std::string_view kPairedReason = "paired";
inline constexpr std::string_view kPairingFailedReason = "pairing failed";

// True when the current Unix second is at or past expires_at + 600 (a sum
// that overflows is never reached; a clock before 1970 never expires it).
bool expired_for_initiator(const PairingOfferPayload& offer);

// Everything on an open connection. An invitation 600 s or more past its
// expiry fails with CodeExpired before anything is sent (the connection is
// left to the caller, not closed). Otherwise, within the handshake limit plus
// 120 s (else, or when `cancel` fires, the cancelled transport error behind
// "session: "): a stream, the handshake, the confirmation, PairDone within
// the handshake limit (ConfirmationTimeout; "ok" false is PeerSaveFailed
// with its reason), the end of the stream (a failure to write it is the
// session error: the pairing is not taken as done). The connection is then closed
// with "paired" or "pairing failed". Nothing is stored.
rt::Task<PairingResult<PairingOutcome>> pair_on_connection(std::shared_ptr<transport::Connection> connection,
                                                           PairingOfferPayload offer, PairingSide local,
                                                           rt::CancellationToken cancel = rt::CancellationToken());

// The error of the whole road: no connection, the pairing, or the store.
class PairInitiateError : public error::Shape<PairInitiateError> {
 public:
  enum class Kind : std::uint8_t { Transport, Pairing, Trust };
  static constexpr error::KindText<Kind> kTexts[] = {
      {Kind::Pairing, "pairing: {}"},
      {Kind::Transport, "transport: {}"},
      {Kind::Trust, "trust: {}"},
  };

  static PairInitiateError transport(const transport::TransportError& error);
  static PairInitiateError pairing(PairingError error);
  static PairInitiateError trust(const trust::TrustError& error);

  const PairingError& pairing_error() const { return pairing_; }

 private:
  PairingError pairing_;
};

// Where the outcome of an attempt is announced (the node's events).
struct PairingReporter {
  std::function<void(const identity::DeviceInfo& peer, const std::string& sas)> paired;
  std::function<void(const std::string& reason)> failed;
};

// The whole road: connects to `dial` (the offering device's known addresses
// and the invitation's hints) through the registry, pairs on the connection,
// then stores the host in `trust`. A connection that cannot be made, or a
// store that fails, reports nothing; a pairing failure is reported as failed
// with its text, a stored device as paired. An invitation of this device's
// own fails with OwnOffer before anything is dialled and reports nothing: it
// would reach this device's own listener, which would answer it, and the
// device would be asked to compare a code with itself and come to trust
// itself. The registry must outlive the call.
rt::Task<boost::system::result<trust::TrustedDevice, PairInitiateError>> pair_initiate(
    const transport::TransportRegistry& registry, std::vector<transport::PeerEndpoint> dial, PairingOfferPayload offer,
    PairingSide local, trust::TrustStore trust, PairingReporter report,
    rt::CancellationToken cancel = rt::CancellationToken());

}  // namespace vhb::pairing
