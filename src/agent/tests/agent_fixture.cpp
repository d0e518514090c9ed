/*
 * Starts, pairs, calls and stops agents inside the test process, running the test's io_context
 * until each asynchronous step is done. A start builds services from the node record, passes them
 * on with a starter that supplies the record's keys, then stores the agent and its node for the
 * tests to use. Stopping undoes this and needs the same io_context, because the agent's tasks
 * finish on it.
 */
#include "agent/tests/agent_fixture.hpp"

#include "agent/dispatch.hpp"
#include "testing/drive.hpp"

namespace vhb::agent::test {

NodeStarter TestAgent::starter() const {
  // The keys are captured by value, so the starter does not refer back to this TestAgent.
  return [keys = node.keys](node::NodeConfig config, feature::PlatformServices services) {
    return node::start_node(std::move(config), std::move(services), keys);
  };
}

std::optional<std::string> TestAgent::start(boost::asio::io_context& ioc, std::string host) {
  auto services = feature::PlatformServices::create(node.prompt, node.inbox, node.config.max_transfer_bytes);
  auto started =
      testing::block_on_real(ioc, start_agent_node(node.config, std::move(services), std::move(host), starter()));
  if (!started) return started.error().display();
  agent = std::move(*started);
  // A second owner of the node besides the agent; stop() has to release both.
  node.node = agent->node;
  return std::nullopt;
}

void TestAgent::stop(boost::asio::io_context& ioc) {
  if (!agent) return;
  agent->stop.cancel();
  testing::block_on_real(ioc, node::shutdown_node(*agent->node));
  // Copied before the agent is released, as the wait below still needs the task handles.
  auto tasks = agent->background;
  node.node.reset();
  agent.reset();
  // They end once the node is gone: one still running means something the
  // test holds keeps the agent (and so the node) alive.
  const bool ended = testing::run_until_real(ioc, [&] {
    for (const auto& t : tasks) {
      if (!t.is_finished()) return false;
    }
    return true;
  });
  if (!ended) ADD_FAILURE() << "the agent's background tasks did not end: something still holds the agent";
}

std::optional<std::string> start_paired_agents(boost::asio::io_context& ioc, TestAgent& a, TestAgent& b,
                                               protocol::Capability allowed) {
  // Trust is seeded before the starts; the endpoint and the grant need running nodes.
  a.node.seed_trust(b.node.info);
  b.node.seed_trust(a.node.info);
  if (auto failed = a.start(ioc)) return failed;
  if (auto failed = b.start(ioc)) return failed;
  if (!a.agent->node->trust.remember_endpoint(b.node.info.device_id, b.node.tcp_endpoint())) {
    return "could not remember the other agent's endpoint";
  }
  if (!testing::block_on_real(ioc, b.agent->node->set_grant(a.node.info.device_id, allowed, trust::Grant::Allow))) {
    return "could not allow the capability";
  }
  return std::nullopt;
}

std::vector<nlohmann::json> drain_pushes(rt::BroadcastReceiver<PushText>& pushes) {
  std::vector<nlohmann::json> out;
  for (;;) {
    auto next = pushes.try_recv();
    if (next) {
      out.push_back(nlohmann::json::parse(**next));
      continue;
    }
    // A lag means older pushes were lost; reading goes on with those still queued. Any other
    // error, such as an empty queue, ends the drain.
    if (next.error().kind == rt::BroadcastError::Kind::lagged) continue;
    return out;
  }
}

DispatchResult call_method(boost::asio::io_context& ioc, TestAgent& side, const nlohmann::json& request,
                           std::chrono::milliseconds timeout) {
  auto read = read_request(request, Entry::ipc);
  if (!read) return DispatchResult(boost::system::in_place_error, read.error().display());
  return testing::block_on_real(ioc, dispatch_agent_request(side.agent, std::move(*read)), timeout);
}

}  // namespace vhb::agent::test
