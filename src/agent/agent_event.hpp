#pragma once
// What the agent pushes to its clients unasked: node events, the pairing and
// consent prompts with their outcomes, and frames of a remote camera. Each
// push is {"type": kind, "payload": object}; kinds are kebab-case
// ("pairing-request") while node event names inside a node-event payload are
// snake_case ("pairing_failed").
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "codec/base64_field.hpp"
#include "codec/codec.hpp"
#include "identity/device_info.hpp"
#include "node/node_event.hpp"
#include "protocol/capability.hpp"

namespace vhb::agent {

struct AgentEvent {
  // Another device asks to pair: the user compares `sas` and answers respond_pairing with `id`.
  struct PairingRequest {
    std::uint64_t id = 0;
    identity::DeviceInfo peer;
    std::string sas;
    bool operator==(const PairingRequest&) const = default;
  };
  struct PairingResolved {
    std::uint64_t id = 0;
    bool accepted = false;
    bool operator==(const PairingResolved&) const = default;
  };
  // A device whose grant is "ask" wants a feature; answered with respond_consent.
  struct ConsentRequest {
    std::uint64_t id = 0;
    identity::DeviceInfo peer;
    protocol::Capability capability = protocol::Capability::FileTransfer;
    std::optional<std::string> detail;  // left out when absent
    bool operator==(const ConsentRequest&) const = default;
  };
  struct ConsentResolved {
    std::uint64_t id = 0;
    bool accepted = false;
    bool operator==(const ConsentResolved&) const = default;
  };
  // One frame of a camera stream opened with camera_start; the JPEG in standard padded base64.
  struct CameraFrame {
    std::string session;
    std::uint64_t seq = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> jpeg;
    bool operator==(const CameraFrame&) const = default;
  };
  struct SessionEnded {
    std::string session;
    std::string reason;  // "camera closed"
    bool operator==(const SessionEnded&) const = default;
  };

  // In the order of the kinds; a node event is pushed unchanged.
  using Value = std::variant<node::NodeEvent, PairingRequest, PairingResolved, ConsentRequest, ConsentResolved,
                             CameraFrame, SessionEnded>;
  Value value;

  bool operator==(const AgentEvent&) const = default;

  // Fails only through a saved path of a transfer_done report that has no
  // text form; then nothing of the push is given.
  codec::Result<nlohmann::json> serialize() const;
  // The payload alone, as it stands under "payload"; fails alike.
  codec::Result<nlohmann::json> serialize_payload() const;
};

inline constexpr std::size_t kAgentEventKinds = std::variant_size_v<AgentEvent::Value>;

// "node-event", "pairing-request", ... by variant index.
std::string_view agent_event_type(std::size_t index);

// ---- the payloads' descriptions ------------------------------------------------

constexpr auto codec_record(codec::tag<AgentEvent::PairingRequest>) {
  using E = AgentEvent::PairingRequest;
  return codec::record<E>("PairingRequest", codec::field("id", &E::id), codec::field("peer", &E::peer),
                          codec::field("sas", &E::sas));
}
constexpr auto codec_record(codec::tag<AgentEvent::PairingResolved>) {
  using E = AgentEvent::PairingResolved;
  return codec::record<E>("PairingResolved", codec::field("id", &E::id), codec::field("accepted", &E::accepted));
}
constexpr auto codec_record(codec::tag<AgentEvent::ConsentRequest>) {
  using E = AgentEvent::ConsentRequest;
  return codec::record<E>("ConsentRequest", codec::field("id", &E::id), codec::field("peer", &E::peer),
                          codec::field("capability", &E::capability),
                          codec::field("detail", &E::detail, {.omit_if_none = true}));
}
constexpr auto codec_record(codec::tag<AgentEvent::ConsentResolved>) {
  using E = AgentEvent::ConsentResolved;
  return codec::record<E>("ConsentResolved", codec::field("id", &E::id), codec::field("accepted", &E::accepted));
}
constexpr auto codec_record(codec::tag<AgentEvent::CameraFrame>) {
  using E = AgentEvent::CameraFrame;
  return codec::record<E>("CameraFrame", codec::field("session", &E::session), codec::field("seq", &E::seq),
                          codec::field("width", &E::width), codec::field("height", &E::height),
                          codec::field<codec::PaddedBase64Codec>("jpeg", &E::jpeg));
}
constexpr auto codec_record(codec::tag<AgentEvent::SessionEnded>) {
  using E = AgentEvent::SessionEnded;
  return codec::record<E>("SessionEnded", codec::field("session", &E::session), codec::field("reason", &E::reason));
}

}  // namespace vhb::agent
