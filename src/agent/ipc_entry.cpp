#include "agent/ipc_entry.hpp"

#include <nlohmann/json.hpp>

#include "agent/dispatch.hpp"
#include "ipc/endpoint.hpp"
#include "node/node.hpp"
#include "rt/worker_pool.hpp"

namespace vhb::agent {

namespace {

DispatchResult error_reply(std::string text) { return DispatchResult(boost::system::in_place_error, std::move(text)); }

rt::Task<DispatchResult> remote_request(std::shared_ptr<ipc::IpcClient> client, Request request) {
  auto written = request.serialize();
  // Nothing is sent for a request that has no JSON form (a folder path that
  // is not UTF-8): the request fails alone, as any other refused request.
  if (!written) co_return error_reply(written.error().display());
  auto sent = client->request(std::move(*written));
  auto answered = co_await std::move(sent);
  if (!answered) co_return error_reply(answered.error().display());
  co_return DispatchResult(boost::system::in_place_value, std::move(*answered));
}

}  // namespace

rt::Task<DispatchResult> AgentRequestHandler::handle(nlohmann::json request) {
  return handle_agent_request(agent_, std::move(request));
}

// Not a coroutine itself: both roads copy the back end's handle and the
// request into their own parameters here, so the caller's references need
// not outlive the call.
rt::Task<DispatchResult> agent_request(const Backend& backend, const Request& request) {
  if (const auto* local = std::get_if<Backend::Local>(&backend.value))
    return dispatch_agent_request(local->agent, request);
  return remote_request(std::get<Backend::Remote>(backend.value).client, request);
}

rt::Task<boost::system::result<rt::TaskHandle<void>, ipc::IpcError>> start_ipc_endpoint(std::shared_ptr<Agent> agent,
                                                                                        rt::Executor ex,
                                                                                        std::filesystem::path data_dir,
                                                                                        ipc::EndpointEnvironment env) {
  auto creating =
      rt::run_blocking(agent->node->workers, [data_dir, env] { return ipc::create_agent_endpoint(data_dir, env); });
  auto created = co_await std::move(creating);
  if (!created) co_return ipc::IpcError::io(data_dir.string(), std::make_error_code(std::errc::operation_canceled));
  if (!*created) co_return created->error();
  auto handler = std::make_shared<AgentRequestHandler>(agent);
  co_return rt::spawn(ex, ipc::serve_agent_socket(std::move(**created), std::move(handler),
                                                  agent->pushes.text_channel(), agent->camera_frames, agent->stop));
}

}  // namespace vhb::agent
