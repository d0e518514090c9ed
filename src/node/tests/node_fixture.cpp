/*
 * Prepares nodes that live in the test process and runs their start and shutdown to completion on
 * the test's own io_context. A node's identity is made on construction, so its device info can go
 * into another node's trust file before either one starts. Start then hands the prompt, inbox and
 * keys held by the record to the node, so a test can inspect them from outside. Errors while
 * preparing throw, but start returns its error text for the test to check.
 */
#include "node/tests/node_fixture.hpp"

#include <stdexcept>

#include "identity/stored_identity.hpp"
#include "node/loopback_node_config.hpp"
#include "testing/drive.hpp"
#include "trust/trust_store.hpp"

namespace vhb::node::test {

rt::Task<bool> ScriptedPairingPrompt::confirm(identity::DeviceInfo, std::string sas) {
  ++asked_;
  {
    std::lock_guard lock(mutex_);
    last_sas_ = std::move(sas);
  }
  co_return answer_;
}

std::string ScriptedPairingPrompt::last_sas() const {
  std::lock_guard lock(mutex_);
  return last_sas_;
}

TestNode::TestNode(std::string name) {
  config = loopback_node_config(dir.path(), name);
  auto created = identity::load_or_create_identity(*keys, name, identity::DeviceType::Desktop, identity::kThisPlatform);
  if (!created) throw std::runtime_error("identity: " + created.error().display());
  info = created->info;
}

void TestNode::seed_trust(const identity::DeviceInfo& peer, std::vector<transport::PeerEndpoint> endpoints) {
  std::filesystem::create_directories(config.data_dir);
  auto store = trust::TrustStore::open(config.data_dir / "trusted-devices.json");
  if (!store) throw std::runtime_error("trust: " + store.error().display());
  auto inserted = store->insert(peer, std::move(endpoints));
  if (!inserted) throw std::runtime_error("trust: " + inserted.error().display());
}

std::optional<std::string> TestNode::start(boost::asio::io_context& ioc) {
  auto services = feature::PlatformServices::create(prompt, inbox, config.max_transfer_bytes);
  if (adjust_services) adjust_services(services);
  auto started = testing::block_on_real(ioc, start_node(config, std::move(services), keys));
  if (!started) return started.error().display();
  node = std::move(*started);
  return std::nullopt;
}

transport::PeerEndpoint TestNode::tcp_endpoint() const {
  for (const auto& listener : node->listeners) {
    auto endpoint = listener->local_endpoint();
    if (endpoint.kind == transport::TransportKind::Tcp) return endpoint;
  }
  throw std::runtime_error("no tcp listener");
}

std::vector<NodeEvent> drain(rt::BroadcastReceiver<NodeEvent>& events) {
  std::vector<NodeEvent> out;
  for (;;) {
    auto next = events.try_recv();
    if (next) {
      out.push_back(std::move(*next));
      continue;
    }
    // Lagging is reported once as an error, after which the receiver reads on, so the loop must
    // not stop here. The missed events are left out of the result without a sign.
    if (next.error().kind == rt::BroadcastError::Kind::lagged) continue;
    return out;
  }
}

std::vector<std::string> event_texts(const std::vector<NodeEvent>& events) {
  std::vector<std::string> out;
  for (const auto& event : events) out.push_back(node_event_text(event));
  return out;
}

void TwoNodes::SetUp() {
  a.seed_trust(b.info);
  b.seed_trust(a.info);
  ASSERT_EQ(a.start(ioc), std::nullopt);
  ASSERT_EQ(b.start(ioc), std::nullopt);
  // Only possible after b has started, because its port is not known until it listens.
  ASSERT_TRUE(a.node->trust.remember_endpoint(b.info.device_id, b.tcp_endpoint()));
}

void TwoNodes::TearDown() {
  for (auto* n : {&a, &b}) {
    // A failed assertion in SetUp still leads here, possibly with a node that was never started.
    if (n->node) testing::block_on_real(ioc, shutdown_node(*n->node));
  }
}

}  // namespace vhb::node::test
