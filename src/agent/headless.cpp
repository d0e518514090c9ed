#include "agent/headless.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "agent/ipc_entry.hpp"
#include "ipc/client.hpp"
#include "ipc/endpoint_path.hpp"
#include "log/log.hpp"
#include "node/node.hpp"
#include "rt/event.hpp"
#include "rt/network_thread.hpp"

namespace vhb::agent {

namespace {

void report_failed_start(const std::string& text, int& exit_code) {
  VHB_LOG_ERROR(kLogTarget, "agent start failed", log::field("error", text));
  std::fprintf(stderr, "vantlerhub: %s\n", text.c_str());
  exit_code = 1;
}

rt::Task<void> headless_main(boost::asio::io_context& ioc, node::NodeConfig config, PlatformServicesMaker make_services,
                             int& exit_code) {
  // The handlers go in before anything can report readiness: a supervisor
  // may send SIGTERM as soon as it reads "agent ready", and a signal that
  // arrives before the set exists would kill the process outright. Asio
  // queues a signal caught before the wait starts.
  boost::asio::signal_set signals(ioc);
  boost::system::error_code install_failed;
  for (int number : {SIGINT, SIGTERM}) {
    boost::system::error_code ec;
    signals.add(number, ec);
    if (ec) install_failed = ec;
  }
  const std::filesystem::path data_dir = config.data_dir;
  const ipc::EndpointEnvironment env = ipc::current_endpoint_environment();

  // An agent that answers already serves this data directory. Any failure
  // of the probe (a stale token, no socket) lets the start go on; the
  // endpoint's lock settles a race between two starts.
  auto probing = ipc::ipc_connect(data_dir, env);
  if (co_await std::move(probing)) {
    report_failed_start(ipc::IpcError::already_running().display(), exit_code);
    co_return;
  }

  // The prompt broker of start_agent_node takes the pairing and consent
  // prompts: the agent's local clients answer them.
  auto services = make_services(config, ioc.get_executor());
  auto starting = start_agent_node(std::move(config), std::move(services), "agent");
  auto started = co_await std::move(starting);
  if (!started) {
    report_failed_start(started.error().display(), exit_code);
    co_return;
  }
  std::shared_ptr<Agent> agent = std::move(*started);
  auto serving = start_ipc_endpoint(agent, ioc.get_executor(), data_dir, env);
  auto server = co_await std::move(serving);
  if (!server) {
    // The node has sessions and listeners open by now: they are closed in
    // order, not dropped with the last reference.
    co_await node::shutdown_node(*agent->node);
    report_failed_start(server.error().display(), exit_code);
    co_return;
  }
  const std::string endpoint = ipc::endpoint_paths(data_dir, env).socket.string();
  VHB_LOG_INFO(kLogTarget, "agent ready", log::field("device_id", identity::encode_device_id(agent->node->own_id())),
               log::field("endpoint", endpoint));
  // Whatever the log level, the one line a user or a supervisor waits for.
  std::printf("vantlerhub: agent ready, endpoint %s\n", endpoint.c_str());
  std::fflush(stdout);

  // Ends on the local API's shutdown or on a signal, which stops the agent
  // the same way.
  rt::Event stopping;
  auto on_stop = agent->stop.on_cancel([&stopping] { stopping.set(); });
  // Shared with the handler, which may still run once this frame is gone
  // (a signal queued just before the cancel below).
  auto signal_number = std::make_shared<int>(0);
  if (install_failed) {
    // Without the handlers nothing could stop the agent in order: it stops as on a signal.
    VHB_LOG_WARN(kLogTarget, "signal handlers not installed", log::field("error", install_failed.message()));
    agent->stop.cancel();
  } else {
    signals.async_wait([stop = agent->stop, signal_number](const boost::system::error_code& ec, int number) {
      if (!ec) *signal_number = number;
      stop.cancel();
    });
  }
  co_await stopping.wait();
  on_stop.reset();
  boost::system::error_code ignored;
  signals.cancel(ignored);
  VHB_LOG_INFO(kLogTarget, "agent stopping", log::field("signal", *signal_number));

  co_await node::shutdown_node(*agent->node);
  // The accept loop ended on the stop token; how it ended changes nothing now.
  co_await server->join();
  exit_code = 0;
}

rt::Task<void> run_then_stop(boost::asio::io_context& ioc, node::NodeConfig config, PlatformServicesMaker make_services,
                             int& exit_code) {
  auto running = headless_main(ioc, std::move(config), std::move(make_services), exit_code);
  co_await std::move(running);
  ioc.stop();
}

}  // namespace

int run_headless_agent(node::NodeConfig config, PlatformServicesMaker make_services) {
  boost::asio::io_context ioc;
  int exit_code = 1;
  rt::spawn(ioc.get_executor(), run_then_stop(ioc, std::move(config), std::move(make_services), exit_code));
  rt::NetworkThreadScope network;
  ioc.run();
  return exit_code;
}

}  // namespace vhb::agent
