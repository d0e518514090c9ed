#pragma once
// Where local API requests enter the agent: the IPC server's request handler,
// the desktop's `agent_request` over either back end, and the start of the
// IPC endpoint around a running agent.
#include <boost/system/result.hpp>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <variant>

#include "agent/agent.hpp"
#include "agent/request.hpp"
#include "ipc/client.hpp"
#include "ipc/endpoint_path.hpp"
#include "ipc/ipc_error.hpp"
#include "ipc/server.hpp"
#include "rt/spawn.hpp"

namespace vhb::agent {

// The IPC server's handler: every request is read with the IPC entry's
// rules, then carried out by the dispatcher; an unreadable one answers
// "bad request: " and the reader's text.
class AgentRequestHandler final : public ipc::IpcRequestHandler {
 public:
  explicit AgentRequestHandler(std::shared_ptr<Agent> agent) : agent_(std::move(agent)) {}
  rt::Task<boost::system::result<nlohmann::json, std::string>> handle(nlohmann::json request) override;
  // A subscribed client sees the prompts and can answer them.
  std::shared_ptr<void> subscribed() override { return agent_->prompts->answerer(); }
  std::optional<rt::WorkerPool> heap_workers() override { return agent_->node->workers; }

 private:
  std::shared_ptr<Agent> agent_;
};

// The desktop's back end: the agent of this process, or a connection to the
// agent of another one.
struct Backend {
  struct Local {
    std::shared_ptr<Agent> agent;
  };
  struct Remote {
    std::shared_ptr<ipc::IpcClient> client;
  };
  std::variant<Local, Remote> value;
};

// The request's reply, or its error text, alike over both back ends: the
// agent's own error texts pass through the connection unchanged.
rt::Task<boost::system::result<nlohmann::json, std::string>> agent_request(const Backend& backend,
                                                                           const Request& request);

// Creates the endpoint for `data_dir` (its lock, socket and token file, on
// the node's pool) and serves it until the agent's stop token fires; the
// handle is the accept loop's task.
rt::Task<boost::system::result<rt::TaskHandle<void>, ipc::IpcError>> start_ipc_endpoint(std::shared_ptr<Agent> agent,
                                                                                        rt::Executor ex,
                                                                                        std::filesystem::path data_dir,
                                                                                        ipc::EndpointEnvironment env);

}  // namespace vhb::agent
