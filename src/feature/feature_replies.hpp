#pragma once
// Steps the feature handlers share: the answer of a one-shot request, the
// answer of a feature not in the build and the refusal event.
#include <optional>
#include <string>
#include <string_view>

#include "feature/feature_call.hpp"
#include "protocol/error_payload.hpp"
#include "rt/task.hpp"
#include "session/session_error.hpp"

namespace vhb::feature {

// Publishes feature_refused {from, feature, reason} for the call's peer.
void publish_refusal(const FeatureCall& call, std::string_view feature, std::string reason);

// The interim answer of a feature not in the build: Error not_supported
// "<kind>: not supported on this device", then the stream is closed.
rt::Task<void> answer_not_supported(FeatureCall& call);

// `serve` when the feature's service is in the build (`available`), else the
// interim not_supported answer. `serve` is kept until it has finished.
rt::Task<void> serve_if_built(FeatureCall& call, bool available, FeatureHandler serve);

// Ack, or the error, then SessionStream::close; the first failure of the two.
rt::Task<session::SessionResult<void>> answer_and_close(session::SessionStream& stream,
                                                        std::optional<protocol::ErrorPayload> error);

}  // namespace vhb::feature
