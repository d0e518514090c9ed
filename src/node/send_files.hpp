#pragma once
// The node's send of files to one device, resumed after interruptions: each
// attempt connects again (the live session when it survived) and starts the
// whole send anew; the receiver's journal turns it into a resume, since every
// attempt of one send offers the same transfer id.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "connection/connection_error.hpp"
#include "identity/device_id.hpp"
#include "node/node_error.hpp"
#include "node/node_event.hpp"
#include "rt/cancellation.hpp"
#include "rt/task.hpp"
#include "session/session.hpp"
#include "transfer/progress_tracker.hpp"
#include "transfer/transfer_error.hpp"
#include "transfer/transfer_summary.hpp"

namespace vhb::node {

// The first attempt and up to five resumes.
inline constexpr std::uint32_t kSendAttempts = 6;
inline constexpr std::uint32_t kSendConnectPasses = 4;

// The steps of one attempt, as the node takes them; tests give fakes.
struct SendAttemptSteps {
  // `resuming`: the attempt follows an interrupted one.
  using Connect =
      std::function<rt::Task<connection::ConnectionResult<session::Session>>(rt::CancellationToken, bool resuming)>;
  // One whole send; it calls `on_manifest` with the transfer id once the manifest is built.
  using Send = std::function<rt::Task<transfer::TransferResult<transfer::TransferSummary>>(
      session::Session, transfer::ProgressSink, rt::CancellationToken, std::function<void(const std::string&)>)>;
  Connect connect;
  Send send;
  NodeEventSender events;
  // Told the transfer's own id (the one its events carry) whenever an attempt has built its manifest.
  std::function<void(const std::string&)> on_transfer_id;
  // Where the latest progress report's bytes_done is kept, when given.
  std::shared_ptr<std::optional<std::uint64_t>> last_done;
};

// Attempts until success, a final error, six attempts or cancellation; each
// outcome published (transfer_done or transfer_failed) after the attempt's
// progress events.
rt::Task<NodeResult<transfer::TransferSummary>> send_with_resume(identity::DeviceId device, SendAttemptSteps steps,
                                                                 rt::CancellationToken token);

}  // namespace vhb::node
