#pragma once
// The program's own way into an agent that already serves a data directory:
// connect and authenticate, send requests and get their answers by id, and
// receive the agent's pushes. One handle may be used from many tasks at once,
// all on the io_context it was connected on.
#include <nlohmann/json.hpp>

#include <boost/system/result.hpp>
#include <filesystem>
#include <memory>

#include "ipc/endpoint_path.hpp"
#include "ipc/ipc_error.hpp"
#include "rt/broadcast.hpp"
#include "rt/task.hpp"

namespace vhb::ipc {

inline constexpr std::size_t kClientPushCapacity = 1024;
inline constexpr int kBusyAttempts = 20;

// One pushed event. (Held by pointer: the runtime's channels cannot hold a
// JSON value directly, which converts to everything, their error types included.)
using ClientPush = std::shared_ptr<const nlohmann::json>;

class IpcClient {
 public:
  struct Core;
  struct Shared;
  explicit IpcClient(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  // Sends one local API request and waits for its answer. No time limit of
  // its own: it ends with the answer or with the connection.
  rt::Task<boost::system::result<nlohmann::json, IpcError>> request(nlohmann::json request) const;

  // A receiver of every push after this call, once the agent confirmed the subscription.
  rt::Task<boost::system::result<rt::BroadcastReceiver<ClientPush>, IpcError>> subscribe() const;

  // Waits until the agent's side has gone (the reader ended).
  rt::Task<void> closed() const;
  bool is_closed() const;

 private:
  std::shared_ptr<Shared> shared_;
};

// Reads the token, opens the agent's socket (busy backlog: 20 tries 50 ms
// apart), checks that the agent runs as this user and runs the handshake.
rt::Task<boost::system::result<IpcClient, IpcError>> ipc_connect(std::filesystem::path data_dir,
                                                                 EndpointEnvironment env);
rt::Task<boost::system::result<IpcClient, IpcError>> ipc_connect(std::filesystem::path data_dir);

inline rt::Task<boost::system::result<nlohmann::json, IpcError>> ipc_request(const IpcClient& client,
                                                                             nlohmann::json request) {
  return client.request(std::move(request));
}

}  // namespace vhb::ipc
