#pragma once
// The keyed handshake of a pairing connection, Noise_XXpsk3 with the
// devices' identity keys and a pre-shared key from the invitation's secret:
// the responder's hello rides in message 2, the initiator's in message 3.
// Both sides leave it with the same handshake hash, hence the same SAS, and
// a sealed stream whose envelopes carry the pairing id.
#include <cstdint>
#include <span>
#include <string>

#include "crypto/secret.hpp"
#include "noise/hash.hpp"
#include "pairing/pairing_error.hpp"
#include "pairing/pairing_offer.hpp"
#include "protocol/hello.hpp"
#include "rt/task.hpp"
#include "session/session_handshake.hpp"
#include "session/session_stream.hpp"
#include "transport/transport.hpp"

namespace vhb::pairing {

inline constexpr std::string_view kPairingPattern = "Noise_XXpsk3_25519_ChaChaPoly_BLAKE2s";

// What a finished pairing handshake leaves.
struct PairingChannel {
  session::SessionStream stream;
  protocol::HelloPayload peer;  // checked against the key the handshake proved
  std::string sas;
  crypto::SecretArray<noise::kHashLength> handshake_hash;
};

// The initiator on a fresh stream: writes the pairing preface and the offer's
// id, then runs messages 1 to 3. Unless the offer is a code entry, the
// responder's static key must be the offer's host_key, and when the offer
// names host_id the responder's hello must carry it: otherwise
// HostKeyMismatch, before message 3 is sent. Other failures are the session
// error of the step.
rt::Task<PairingResult<PairingChannel>> initiate_pairing_handshake(transport::TransportStream stream,
                                                                   const PairingOfferPayload& offer,
                                                                   const session::HandshakeConfig& local);

// The responder, on the stream after its preface and the pairing id: runs
// messages 1 to 3 keyed by the entry's secret. Any failure of message 3 is
// SecretMismatch (a wrong key first shows there); others the session error.
rt::Task<PairingResult<PairingChannel>> respond_pairing_handshake(transport::TransportStream stream,
                                                                  std::span<const std::uint8_t> id,
                                                                  std::span<const std::uint8_t> secret,
                                                                  const session::HandshakeConfig& local);

}  // namespace vhb::pairing
