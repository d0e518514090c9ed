/*
 * Sets up nodes that a benchmark can run and connect within one process. A BenchNode gets its
 * configuration and identity when constructed, trust() writes a peer into its trust store, and
 * start() brings the node up on the caller's io_context. tcp_endpoint() needs a started node.
 * block_on drives that io_context from the calling thread until a task has ended, so setup code
 * can be written as plain calls. Failures in setup are thrown as exceptions.
 */
#pragma once
// Two nodes in one benchmark process over TCP on loopback, and a folder in
// tmpfs for their files. Run such a benchmark in a network namespace of its
// own (scripts/bench does): a node broadcasts and multicasts.
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "identity/stored_identity.hpp"
#include "node/loopback_node_config.hpp"
#include "node/node.hpp"
#include "platform/memory_key_protector.hpp"
#include "rt/spawn.hpp"
#include "trust/trust_store.hpp"

namespace vhb::bench {

// Runs the task inside a small coroutine that puts its result into a shared slot, owned by both
// sides. The task and the slot are passed as parameters, so they live in the coroutine's own
// frame.
template <class T>
T block_on(boost::asio::io_context& ioc, rt::Task<T> task) {
  auto out = std::make_shared<std::optional<T>>();
  auto run = [](rt::Task<T> t, std::shared_ptr<std::optional<T>> out) -> rt::Task<void> {
    auto value = co_await std::move(t);
    out->emplace(std::move(value));
  };
  auto handle = rt::spawn(ioc.get_executor(), run(std::move(task), out));
  while (!handle.is_finished()) {
    // Clears the stopped state left when the io_context ran out of work; without it the following
    // run would return at once and the loop would spin.
    ioc.restart();
    ioc.run_one_for(std::chrono::milliseconds(10));
  }
  // A task that ended without giving a value leaves the slot empty.
  if (!out->has_value()) throw std::runtime_error("the task did not finish");
  return std::move(**out);
}

inline void block_on(boost::asio::io_context& ioc, rt::Task<void> task) {
  auto handle = rt::spawn(ioc.get_executor(), std::move(task));
  while (!handle.is_finished()) {
    ioc.restart();
    ioc.run_one_for(std::chrono::milliseconds(10));
  }
}

// Declines when asked to pair, so peers are introduced through trust() instead.
class NoPairing final : public pairing::PairingPrompt {
 public:
  rt::Task<bool> confirm(identity::DeviceInfo, std::string) override { co_return false; }
};

struct BenchNode {
  // Must stay above config, whose initializer reads it: members are initialized in the order of
  // declaration.
  std::filesystem::path dir;
  // The identity is created with this protector, and start() hands the same one to the node.
  std::shared_ptr<platform::MemoryKeyProtector> keys = std::make_shared<platform::MemoryKeyProtector>();
  identity::DeviceInfo info;
  node::NodeConfig config;
  std::shared_ptr<node::Node> node;

  BenchNode(std::filesystem::path where, const std::string& name)
      : dir(std::move(where)), config(node::loopback_node_config(dir, name)) {
    auto created =
        identity::load_or_create_identity(*keys, name, identity::DeviceType::Desktop, identity::kThisPlatform);
    if (!created) throw std::runtime_error("identity: " + created.error().display());
    info = created->info;
  }
  void trust(const identity::DeviceInfo& peer) {
    // The folder is created here so that the store can be written whether or not the node has ever
    // run.
    std::filesystem::create_directories(config.data_dir);
    auto store = trust::TrustStore::open(config.data_dir / "trusted-devices.json");
    if (!store || !store->insert(peer, {})) throw std::runtime_error("trust store");
  }
  void start(boost::asio::io_context& ioc) {
    auto services = feature::PlatformServices::create(
        std::make_shared<NoPairing>(), std::make_shared<feature::MemoryInbox>(), config.max_transfer_bytes);
    auto started = block_on(ioc, node::start_node(config, std::move(services), keys));
    if (!started) throw std::runtime_error("start: " + started.error().display());
    node = std::move(*started);
  }
  transport::PeerEndpoint tcp_endpoint() const {
    for (const auto& listener : node->listeners) {
      auto endpoint = listener->local_endpoint();
      if (endpoint.kind == transport::TransportKind::Tcp) return endpoint;
    }
    throw std::runtime_error("no tcp listener");
  }
};

// A folder in tmpfs, removed with everything in it.
struct ShmDir {
  // The process id in the name keeps two runs at the same time from sharing a folder.
  explicit ShmDir(const std::string& name)
      : path(std::filesystem::path("/dev/shm") / (name + "-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path);
  }
  ~ShmDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

}  // namespace vhb::bench
