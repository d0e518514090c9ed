#pragma once
// What one device brings to a pairing attempt, and what a successful attempt
// hands over for storing, in either role.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "identity/device_info.hpp"
#include "pairing/pairing_prompt.hpp"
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
};

// The responder's save function: stores a newly paired device, awaited (the
// store writes on its disk lane); the error text when storing failed (sent to
// the peer in PairDone).
using SavePairedDevice = std::function<rt::Task<std::optional<std::string>>(PairingOutcome)>;

}  // namespace vhb::pairing
