// status, get_state, discovered and shutdown: they read or end the agent and
// answer at once.
#include <unistd.h>

#include "agent/method_table.hpp"

namespace vhb::agent {

namespace {

rt::Task<TextResult<AgentStatus>> status(std::shared_ptr<Agent> agent, req::Status) {
  const auto& me = agent->node->identity->info;
  co_return reply(AgentStatus{.pid = static_cast<std::uint32_t>(::getpid()),
                              .host = agent->host,
                              .version = std::string(rt::kProgramVersion),
                              .device_id = me.device_id,
                              .device_name = me.device_name});
}

rt::Task<TextResult<NodeState>> get_state(std::shared_ptr<Agent> agent, req::GetState) {
  co_return reply(agent->get_state());
}

rt::Task<TextResult<std::vector<node::DiscoveredDevice>>> discovered(std::shared_ptr<Agent> agent, req::Discovered) {
  co_return reply(node::describe_discovered(agent->node->discovered_others(), agent->node->trust));
}

rt::Task<TextResult<nlohmann::json>> shutdown(std::shared_ptr<Agent> agent, req::Shutdown) {
  // The agent's owner waits on the token; the answer does not wait for it.
  agent->stop.cancel();
  co_return json_reply(nullptr);
}

}  // namespace

void add_state_methods(MethodTable& table) {
  table.set<req::Status>(status);
  table.set<req::GetState>(get_state);
  table.set<req::Discovered>(discovered);
  table.set<req::Shutdown>(shutdown);
}

}  // namespace vhb::agent
