#pragma once
// The agent's side of the socket: an accept loop that hands every client to a
// connection task of its own; each connection runs the handshake, passes its
// requests to the agent's handler, writes the answers and, once subscribed,
// the agent's pushes.
#include <nlohmann/json.hpp>

#include <boost/system/result.hpp>
#include <memory>
#include <optional>
#include <string>

#include "ipc/endpoint.hpp"
#include "ipc/frame_board.hpp"
#include "rt/broadcast.hpp"
#include "rt/cancellation.hpp"
#include "rt/task.hpp"
#include "rt/worker_pool.hpp"

namespace vhb::ipc {

// How the server reaches the agent. Called from many connections and
// requests at once; a failure is the error text that goes back to the client.
class IpcRequestHandler {
 public:
  virtual ~IpcRequestHandler() = default;
  virtual rt::Task<boost::system::result<nlohmann::json, std::string>> handle(nlohmann::json request) = 0;
  // A client subscribed to the pushes; what this returns is held until
  // that client's connection ends.
  virtual std::shared_ptr<void> subscribed() { return nullptr; }
  // The pool that gives the heap back to the system after a large request
  // (one of megabytes leaves as much freed heap behind); none: kept.
  virtual std::optional<rt::WorkerPool> heap_workers() { return std::nullopt; }
};

// One pushed event as compact JSON text (PushText), written once and shared by every subscriber.
using PushSender = rt::BroadcastSender<PushText>;

inline constexpr std::size_t kOutgoingQueue = 256;

// Serves `endpoint` until `stop` fires, then removes the token file and the
// socket and gives up the lock. Connections still running end on `stop` too.
rt::Task<void> serve_agent_socket(AgentEndpoint endpoint, std::shared_ptr<IpcRequestHandler> handler, PushSender pushes,
                                  rt::CancellationToken stop);
// The same; subscribed clients also get the newest frame of each camera session from `frames`.
rt::Task<void> serve_agent_socket(AgentEndpoint endpoint, std::shared_ptr<IpcRequestHandler> handler, PushSender pushes,
                                  std::shared_ptr<const FrameBoard> frames, rt::CancellationToken stop);

}  // namespace vhb::ipc
