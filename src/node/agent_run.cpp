#include "node/agent_run.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <cstdio>
#include <memory>

#include "log/log.hpp"
#include "node/node.hpp"
#include "rt/spawn.hpp"

namespace vhb::node {

namespace {

rt::Task<void> agent_main(boost::asio::io_context& ioc, int& exit_code) {
  // The handlers go in before anything can report readiness: a supervisor
  // may send SIGTERM as soon as it reads "agent ready", and a signal that
  // arrives before the set exists would kill the process outright. Asio
  // queues a signal caught before the wait starts.
  boost::asio::signal_set signals(ioc, SIGINT, SIGTERM);
  // Pairing requests are answered through the agent's local clients; without
  // them nobody can confirm, so inbound pairings are declined.
  auto inbox = std::make_shared<MemoryInbox>();
  NodeConfig config = default_node_config();
  PlatformServices services =
      PlatformServices::create(std::make_shared<pairing::FixedPairingPrompt>(false), inbox, config.max_transfer_bytes);
  auto started = co_await open_node_identity(std::move(config), std::move(services));
  if (!started) {
    VHB_LOG_ERROR(kLogTarget, "agent start failed", log::field("error", started.error().display()));
    std::fprintf(stderr, "vantlerhub: %s\n", started.error().display().c_str());
    exit_code = 1;
    ioc.stop();
    co_return;
  }
  std::shared_ptr<Node> node = std::move(*started);
  VHB_LOG_INFO(kLogTarget, "agent ready", log::field("device_id", identity::encode_device_id(node->own_id())));

  boost::system::error_code ec;
  int signal_number = 0;
  std::tie(ec, signal_number) =
      co_await signals.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  VHB_LOG_INFO(kLogTarget, "agent stopping", log::field("signal", signal_number));
  co_await shutdown_node(*node);
  node.reset();
  exit_code = 0;
  ioc.stop();
}

}  // namespace

int run_headless_agent() {
  boost::asio::io_context ioc;
  int exit_code = 1;
  rt::spawn(ioc.get_executor(), agent_main(ioc, exit_code));
  ioc.run();
  return exit_code;
}

}  // namespace vhb::node
