#pragma once
// The payloads of the two messages of the sealed pairing stream: each side's
// PairConfirm (its user's answer and, when accepted, its endpoints) and the
// responder's PairDone (whether it stored the new device).
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "pairing/endpoint_hints.hpp"
#include "transport/peer_endpoint.hpp"

namespace vhb::pairing {

struct PairConfirmPayload {
  bool accept = false;
  std::vector<transport::PeerEndpoint> endpoints;  // empty when declined
  bool operator==(const PairConfirmPayload&) const = default;
};

// "endpoints" may be missing (an empty list).
constexpr auto codec_record(codec::tag<PairConfirmPayload>) {
  return codec::record<PairConfirmPayload>(
      "PairConfirmPayload", codec::field("accept", &PairConfirmPayload::accept),
      codec::field<PeerEndpointListCodec>("endpoints", &PairConfirmPayload::endpoints, {.default_if_missing = true}));
}

struct PairDonePayload {
  bool ok = false;
  std::string reason;  // empty when ok
  bool operator==(const PairDonePayload&) const = default;
};

// Text that may also be null, read as the empty text; always written as text.
struct NullableTextCodec {
  static void write(codec::ValueWriter& w, const std::string& text) { w.text(text); }
  static codec::Result<void> read(codec::ValueReader& r, std::string& out);
};

// "reason" may be missing or null (the empty text).
constexpr auto codec_record(codec::tag<PairDonePayload>) {
  return codec::record<PairDonePayload>(
      "PairDonePayload", codec::field("ok", &PairDonePayload::ok),
      codec::field<NullableTextCodec>("reason", &PairDonePayload::reason, {.default_if_missing = true}));
}

}  // namespace vhb::pairing
