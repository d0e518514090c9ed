#pragma once
// The responder road: a device that created an offer or a code takes a
// connection whose first stream began with the pairing preface.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pairing/pairing_error.hpp"
#include "pairing/pairing_side.hpp"
#include "pairing/pending_pairings.hpp"
#include "rt/task.hpp"
#include "transport/transport.hpp"

namespace vhb::pairing {

inline constexpr std::string_view kPairingFinishedReason = "pairing finished";
// Between reporting the outcome and closing, so that the last records reach the peer.
inline constexpr std::chrono::milliseconds kResponderClosePause{200};

// One attempt on the stream (its preface already read): the 16-byte pairing
// id, the pending entry (consumed whatever follows; UnknownCode, counted as a
// failure, when there is none; CodeExpired), the handshake, all within the
// connection's handshake limit (else ConfirmationTimeout); the confirmation;
// then `save` with the peer's announced endpoints moved to the address the
// connection came from, PairDone with the save's outcome and the end of the
// stream, each within a fresh handshake limit and not reported. A failed save
// is SaveFailed. The stream is let go only after the peer's end (or the
// connection's close, at most 5 s), on a task of its own. The connection is
// left open.
rt::Task<PairingResult<PairingOutcome>> pair_respond(std::shared_ptr<transport::Connection> connection,
                                                     transport::TransportStream stream, PendingPairings pending,
                                                     PairingSide local, SavePairedDevice save);

// What the inbound handler does with a pairing connection: pair_respond,
// `report` with its result, a pause of 200 ms, then the close with "pairing
// finished".
using PairingReport = std::function<void(const PairingResult<PairingOutcome>&)>;
rt::Task<PairingResult<PairingOutcome>> serve_pairing_connection(std::shared_ptr<transport::Connection> connection,
                                                                 transport::TransportStream stream,
                                                                 PendingPairings pending, PairingSide local,
                                                                 SavePairedDevice save, PairingReport report);

}  // namespace vhb::pairing
