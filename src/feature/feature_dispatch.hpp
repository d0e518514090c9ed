#pragma once
// The road of every feature request another device sends: one task per
// admitted inbound stream checks the kind and the organisation's policy,
// then hands the stream to the feature that serves its kind.
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "identity/device_id.hpp"
#include "identity/device_info.hpp"
#include "protocol/capability.hpp"
#include "rt/task.hpp"
#include "session/session.hpp"
#include "session/session_stream.hpp"

namespace vhb::feature {

struct FeatureContext;

inline constexpr std::string_view kUnknownFeatureText = "None";
inline constexpr std::string_view kUnknownFeatureReason = "not implemented on this device";
inline constexpr std::string_view kPolicyBlockedReply = "blocked by the organisation's policy on that device";
inline constexpr std::string_view kPolicyBlockedReason = "blocked by organisation policy";
inline constexpr std::string_view kDeclinedByUserText = "declined by the user";
// How long a stream under grant ask waits for the user's answer.
inline constexpr std::chrono::seconds kGrantConsentLimit{60};

// What a feature handler is given. The handler owns the whole exchange on
// the stream (reads, replies, the end) and publishes its own events; nothing
// it fails at reaches the dispatcher.
struct FeatureCall {
  std::shared_ptr<const FeatureContext> ctx;
  session::SessionStream stream;
  identity::DeviceInfo peer;  // copied from the session when the stream arrived
  identity::DeviceId from;    // the peer's id: the `from` of every event about this stream
  protocol::Capability kind = protocol::Capability::FileTransfer;
};

using FeatureHandler = std::function<rt::Task<void>(FeatureCall&)>;
// One handler per capability, by its number.
using FeatureHandlers = std::array<FeatureHandler, protocol::kCapabilityCount>;

// The handlers this build serves with; a kind whose feature is not in the
// build answers not_supported.
const FeatureHandlers& built_feature_handlers();

// Serves one inbound feature stream with the built handlers. Never reports
// to its caller: what it has to say goes to the peer or to the context's
// events. The context is held until the handler has finished.
rt::Task<void> serve_feature_stream(std::shared_ptr<const FeatureContext> ctx, session::Session session,
                                    session::SessionStream stream);
// The same with the given handlers.
rt::Task<void> serve_feature_stream(std::shared_ptr<const FeatureContext> ctx, session::Session session,
                                    session::SessionStream stream, const FeatureHandlers& handlers);

// Whether the feature of `kind` puts its own question to the user when the
// peer's grant is ask (with what is asked for as the detail, or once per
// transfer rather than per lane), so that the dispatcher does not ask first.
bool asks_user_itself(protocol::Capability kind);

// The interim answer of a feature not in the build: Error not_supported
// "<kind>: not supported on this device", then the stream is closed.
rt::Task<void> answer_not_supported(FeatureCall& call);

}  // namespace vhb::feature
