#pragma once
// What one device brings to a pairing attempt, and what a successful attempt
// hands over for storing, in either role.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "identity/device_info.hpp"
#include "pairing/pairing_prompt.hpp"
#include "rt/spawn.hpp"
#include "rt/task.hpp"
#include "session/session_handshake.hpp"
#include "transport/peer_endpoint.hpp"

namespace vhb::pairing {

struct PairingSide {
  // This device's record, its prepared static key and its capability map.
  session::SharedHandshakeConfig identity;
  // Asks this device's user (the node's policy-checked prompt).
  SharedPairingPrompt prompt;
  // This device's own endpoints, announced in its PairConfirm when its user accepts.
  std::vector<transport::PeerEndpoint> endpoints;
};

struct PairingOutcome {
  identity::DeviceInfo peer;                       // from the peer's hello
  std::vector<transport::PeerEndpoint> endpoints;  // to store with the peer
  std::string sas;
  // The responder's leave-taking of the pairing stream, which runs on after
  // the outcome is reported: until the peer's end, a failure or the close
  // drain. Whoever closes the connection waits for it first, so that a peer
  // slow to write its end is not cut off with the pairing stored on this
  // side only.
  std::optional<rt::TaskHandle<void>> stream_let_go;
};

// Waits for the responder's leave-taking of the pairing stream, if any.
rt::Task<void> wait_for_stream_let_go(const PairingOutcome& outcome);

// The responder's save function: stores a newly paired device, awaited (the
// store writes on its disk lane); the error text when storing failed (sent to
// the peer in PairDone).
using SavePairedDevice = std::function<rt::Task<std::optional<std::string>>(PairingOutcome)>;

}  // namespace vhb::pairing
