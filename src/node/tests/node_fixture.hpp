#pragma once
#include <functional>
// Nodes started in the test's process: TCP on loopback with a system-chosen
// port, no QUIC, no beacon, no mDNS, no USB, no rendezvous, all state in a
// temporary folder and the identity in memory.
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "node/node.hpp"
#include "platform/memory_key_protector.hpp"
#include "rt/broadcast.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::node::test {

// A prompt that answers as it is told and counts its questions.
class ScriptedPairingPrompt final : public pairing::PairingPrompt {
 public:
  explicit ScriptedPairingPrompt(bool answer) : answer_(answer) {}
  rt::Task<bool> confirm(identity::DeviceInfo peer, std::string sas) override;
  std::size_t asked() const { return asked_.load(); }
  std::string last_sas() const;

 private:
  bool answer_;
  std::atomic<std::size_t> asked_{0};
  // Asked by the pairing responder on the network thread; the test reads the
  // last SAS between runs of it.
  mutable std::mutex mutex_;
  std::string last_sas_;
};

struct TestNode {
  testing::TempDir dir;
  std::shared_ptr<platform::MemoryKeyProtector> keys = std::make_shared<platform::MemoryKeyProtector>();
  identity::DeviceInfo info;  // known before start, so that peers can be seeded
  std::shared_ptr<ScriptedPairingPrompt> prompt = std::make_shared<ScriptedPairingPrompt>(true);
  std::shared_ptr<feature::MemoryInbox> inbox = std::make_shared<feature::MemoryInbox>();
  NodeConfig config;
  // Changes the providers before start (a test's own desktop providers).
  std::function<void(feature::PlatformServices&)> adjust_services;
  std::shared_ptr<Node> node;

  explicit TestNode(std::string name);
  std::filesystem::path data_dir() const { return config.data_dir; }
  // Puts `peer` into this node's trust file before start, reached at `endpoints`.
  void seed_trust(const identity::DeviceInfo& peer, std::vector<transport::PeerEndpoint> endpoints = {});
  // start_node with this record's configuration; none and the error text on failure.
  std::optional<std::string> start(boost::asio::io_context& ioc);
  // The endpoint of this node's TCP listener.
  transport::PeerEndpoint tcp_endpoint() const;
};

// Two started nodes, each with the other in its trust file before start,
// and alpha knowing beta's TCP endpoint.
class TwoNodes : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  boost::asio::io_context ioc;
  TestNode a{"alpha"};
  TestNode b{"beta"};
};

// Events received so far, without waiting.
std::vector<NodeEvent> drain(rt::BroadcastReceiver<NodeEvent>& events);
std::vector<std::string> event_texts(const std::vector<NodeEvent>& events);

}  // namespace vhb::node::test
