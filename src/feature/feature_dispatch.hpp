#pragma once
// The road of every feature request another device sends: one task per
// admitted inbound stream checks the kind and the organisation's policy,
// then hands the stream to the feature that serves its kind.
#include <memory>
#include <string_view>

#include "feature/feature_call.hpp"
#include "protocol/capability.hpp"
#include "rt/task.hpp"
#include "session/session.hpp"
#include "session/session_stream.hpp"

namespace vhb::feature {

inline constexpr std::string_view kUnknownFeatureText = "None";
inline constexpr std::string_view kUnknownFeatureReason = "not implemented on this device";
inline constexpr std::string_view kPolicyBlockedReply = "blocked by the organisation's policy on that device";
inline constexpr std::string_view kPolicyBlockedReason = "blocked by organisation policy";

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

}  // namespace vhb::feature
