#pragma once
// What every feature handler is given and what it is: the shape each
// service is written to, below the services and the dispatcher that routes
// a stream to one of them.
#include <array>
#include <functional>
#include <memory>

#include "identity/device_id.hpp"
#include "identity/device_info.hpp"
#include "protocol/capability.hpp"
#include "rt/task.hpp"
#include "session/session_stream.hpp"

namespace vhb::feature {

struct FeatureContext;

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

}  // namespace vhb::feature
