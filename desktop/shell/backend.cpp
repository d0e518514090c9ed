#include "shell/backend.hpp"

#include <boost/asio/this_coro.hpp>

#include <system_error>

#include "ipc/client.hpp"
#include "ipc/endpoint_path.hpp"
#include "ipc/token.hpp"
#include "log/log.hpp"
#include "node/node.hpp"
#include "platform/data_dir.hpp"
#include "productivity/desktop_platform_services.hpp"

namespace vhb::shell {

namespace {

rt::Task<boost::system::result<agent::Backend, ipc::IpcError>> attach(const std::filesystem::path& home,
                                                                      const ipc::EndpointEnvironment& env) {
  auto connecting = ipc::ipc_connect(home, env);
  auto client = co_await std::move(connecting);
  if (!client) co_return client.error();
  co_return agent::Backend{agent::Backend::Remote{std::make_shared<ipc::IpcClient>(std::move(*client))}};
}

}  // namespace

std::filesystem::path desktop_home() { return platform::data_dir(); }

bool is_local(const agent::Backend& backend) { return std::holds_alternative<agent::Backend::Local>(backend.value); }

void cleanup_backend(const agent::Backend& backend) {
  if (!is_local(backend)) return;
  std::error_code ignored;
  std::filesystem::remove(desktop_home() / ipc::kTokenFileName, ignored);
}

rt::Task<boost::system::result<agent::Backend, std::string>> start_desktop_backend(
    std::optional<std::filesystem::path> downloads) {
  const std::filesystem::path home = desktop_home();
  const ipc::EndpointEnvironment env = ipc::current_endpoint_environment();
  // Any failure of the first attach means this process hosts the node.
  auto first = attach(home, env);
  if (auto attached = co_await std::move(first)) co_return std::move(*attached);

  // The same data directory as `home`: VHB_HOME or the system's place.
  node::NodeConfig config = node::desktop_node_config(downloads);
  // The window answers prompts through the local API's consent replies.
  rt::Executor io = co_await boost::asio::this_coro::executor;
  auto services = productivity::desktop_platform_services(config, io);
  auto starting = agent::start_agent_node(std::move(config), std::move(services), "desktop");
  auto started = co_await std::move(starting);
  if (!started) co_return started.error().display();
  std::shared_ptr<agent::Agent> agent = std::move(*started);

  auto serving = agent::start_ipc_endpoint(agent, io, home, env);
  auto endpoint = co_await std::move(serving);
  if (endpoint) {
    // Dropping the handle leaves the accept loop serving until the agent's stop.
    co_return agent::Backend{agent::Backend::Local{std::move(agent)}};
  }
  if (endpoint.error() == ipc::IpcError::already_running()) {
    // Another process claimed the endpoint first: its node wins.
    co_await node::shutdown_node(*agent->node);
    agent.reset();
    auto second = attach(home, env);
    auto attached = co_await std::move(second);
    if (!attached) co_return attached.error().display();
    co_return std::move(*attached);
  }
  VHB_LOG_WARN(kLogTarget, "IPC endpoint unavailable; CLI cannot share this node",
               log::field("error", endpoint.error().display()));
  co_return agent::Backend{agent::Backend::Local{std::move(agent)}};
}

}  // namespace vhb::shell
