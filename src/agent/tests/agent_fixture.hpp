#pragma once
// Agents started in the test's process around the nodes of the node tests:
// TCP on loopback, state in a temporary folder, the identity in memory.
#include <boost/asio/io_context.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent.hpp"
#include "agent/method_table.hpp"
#include "node/tests/node_fixture.hpp"

namespace vhb::agent::test {

struct TestAgent {
  node::test::TestNode node;
  std::shared_ptr<Agent> agent;

  explicit TestAgent(std::string name) : node(std::move(name)) {}
  // start_agent_node with the node's configuration; the error text on failure.
  std::optional<std::string> start(boost::asio::io_context& ioc, std::string host = "agent");
  // The starter start() hands the agent: start_node with the in-memory keys.
  NodeStarter starter() const;
  // Cancels the stop signal, shuts the node down, lets go of the agent and
  // runs the io_context until every task of the agent has ended.
  void stop(boost::asio::io_context& ioc);
};

// Starts two agents that trust each other, `a` knowing where `b` listens and
// `b` allowing `a` one capability; the first failure's text.
std::optional<std::string> start_paired_agents(boost::asio::io_context& ioc, TestAgent& a, TestAgent& b,
                                               protocol::Capability allowed);

// One local API request as an IPC client sends it, run to its reply in real time.
DispatchResult call_method(boost::asio::io_context& ioc, TestAgent& side, const nlohmann::json& request,
                           std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Pushes received so far, parsed, without waiting.
std::vector<nlohmann::json> drain_pushes(rt::BroadcastReceiver<PushText>& pushes);

}  // namespace vhb::agent::test
