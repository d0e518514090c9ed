#pragma once
// The first message of an inbound transfer stream, read so that a large
// offer costs the network thread nothing but moving its bytes: its records
// are left sealed there and opened, with the manifest decoded, on a worker.
// An offer counts against the offer budget (offer_budget.hpp) from its first
// record on; one past it is passed over record by record, never held whole,
// and refused.
#include <boost/system/result.hpp>
#include <optional>
#include <vector>

#include "identity/device_id.hpp"
#include "protocol/message_type.hpp"
#include "rt/task.hpp"
#include "rt/worker_pool.hpp"
#include "session/session_error.hpp"
#include "session/session_stream_reader.hpp"
#include "transfer/offer_budget.hpp"
#include "transfer/transfer_manifest.hpp"

namespace vhb::transfer {

struct FirstTransferMessage {
  protocol::MessageType type{};
  // FileOffer: the manifest, and what it counts for while its transfer runs.
  std::optional<SharedManifest> manifest;
  std::optional<OfferBudget::Hold> hold;
  // Any other type: its payload.
  std::vector<std::uint8_t> payload;
};

struct FirstMessageError {
  enum class Kind : std::uint8_t {
    ended,    // the peer ended the stream before any message
    session,  // reading failed (session's error)
    decode,   // an offer whose manifest does not decode (protocol's error)
    over_budget,
  };
  Kind kind = Kind::ended;
  session::SessionError error{};  // ended: closed "stream ended"
};

// As a failed transfer says it: "session: ..." for a stream that ended,
// failed or carried no manifest, the refusal for an offer past the budget.
std::string display(const FirstMessageError& error);

// Reads the first envelope of a transfer stream. Any failure leaves the
// stream to be closed, except over_budget, after which the stream is in step
// for the caller's refusal.
rt::Task<boost::system::result<FirstTransferMessage, FirstMessageError>> read_first_transfer_message(
    session::SessionStreamReader& reader, OfferBudget* budget, identity::DeviceId peer, rt::WorkerPool workers);

}  // namespace vhb::transfer
