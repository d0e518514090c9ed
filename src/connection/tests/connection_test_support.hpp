#pragma once
// What the connection tests share: devices with their own identity, trust
// file, transport registry, connection manager and inbound road (the session
// layer's accept side handing sessions to the manager, as the node does),
// session pairs over an in-memory multiplexer, and fake transports.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "connection/connection_manager.hpp"
#include "identity/local_identity.hpp"
#include "rt/clock.hpp"
#include "rt/spawn.hpp"
#include "session/session_handshake.hpp"
#include "testing/drive.hpp"
#include "testing/temp_dir.hpp"
#include "transport/transport_registry.hpp"
#include "trust/trust_store.hpp"

namespace vhb::connection::test {

transport::PeerEndpoint memory_endpoint(std::string name);
transport::PeerEndpoint tcp_endpoint(std::array<std::uint8_t, 4> ip, std::uint16_t port);
transport::PeerEndpoint quic_endpoint(std::array<std::uint8_t, 4> ip, std::uint16_t port);

// Accepts every peer with every capability allowed (for handshakes that the
// manager's trust check is meant to judge later).
class TrustEveryone final : public session::PeerVerifier {
 public:
  rt::Task<session::VerifyResult> verify(const identity::DeviceInfo& peer) override;
};

// The session layer's accepting side as the node's inbound handler runs it:
// the first stream, its preface, then accept_session_handshake.
rt::Task<session::SessionResult<session::Session>> accept_inbound(std::shared_ptr<transport::Connection> connection,
                                                                  session::SharedHandshakeConfig config,
                                                                  std::shared_ptr<session::PeerVerifier> verifier);

// One device of a test.
struct Device {
  std::string name;
  identity::LocalIdentity identity;
  session::SharedHandshakeConfig config;
  std::filesystem::path trust_path;
  trust::TrustStore trust;
  std::shared_ptr<transport::TransportRegistry> registry = std::make_shared<transport::TransportRegistry>();
  std::shared_ptr<ConnectionManager> manager;
  // The inbound road: every listener's connections go through accept_inbound
  // and then to the manager with the instant the handling began.
  std::vector<std::shared_ptr<transport::Listener>> listeners;
  std::vector<rt::TaskHandle<void>> accept_loops;
  // Every session the inbound road handed to the manager, in order.
  std::shared_ptr<std::vector<session::Session>> inbound = std::make_shared<std::vector<session::Session>>();

  const identity::DeviceId& id() const { return identity.info.device_id; }
  const identity::DeviceInfo& info() const { return identity.info; }
};

// The manager's events as one subscriber collects them.
struct EventLog {
  rt::BroadcastReceiver<ConnectionEvent> rx;
  std::vector<ConnectionEvent> events;
  void drain();
  std::vector<ConnectionState> states_of(const identity::DeviceId& device);
  std::vector<session::SessionId> sessions_up();
  std::vector<std::string> sessions_down();
};

// A single-threaded context under the test clock, with a temp dir for the
// devices' trust files.
struct ConnectionFixture : ::testing::Test {
  boost::asio::io_context ioc;
  rt::TestClock clock;
  rt::ScopedClock use_clock{clock};
  std::chrono::milliseconds real_grace{0};
  vhb::testing::TempDir dir;
  // The trust stores' lanes: their file work runs off the network thread, as the node's does.
  rt::WorkerPool workers{2};

  ~ConnectionFixture() override;

  rt::Executor ex() { return ioc.get_executor(); }
  template <class T>
  T run(rt::Task<T> t) {
    return vhb::testing::block_on(ioc, clock, std::move(t), real_grace);
  }
  bool run_until(const std::function<bool()>& done, rt::Duration max_virtual = std::chrono::hours(1)) {
    return vhb::testing::run_until(ioc, clock, done, max_virtual, real_grace);
  }
  // Lets `d` of virtual time pass with everything running.
  void pass_time(rt::Duration d);
  // Runs what is ready now, and what the trust stores' lanes hand back, without moving the clock.
  void run_ready();

  // A device with a fresh identity, an empty trust file and a manager.
  Device& make_device(std::string name);
  // Writes each into the other's trust store, with the given endpoints.
  void pair(Device& a, Device& b, std::vector<transport::PeerEndpoint> endpoints_of_b = {},
            std::vector<transport::PeerEndpoint> endpoints_of_a = {});
  // Listens on `local` with `transport` and starts the inbound road; gives
  // the listening endpoint.
  transport::PeerEndpoint listen(Device& device, std::shared_ptr<transport::Transport> transport,
                                 transport::PeerEndpoint local);
  // A new manager over a freshly opened trust store, as after a restart: the
  // old manager closes every session and its listeners are closed first.
  void restart(Device& device, std::shared_ptr<transport::Transport> transport, transport::PeerEndpoint local);

  // A handshaken session pair over an in-memory multiplexer: `dialer`'s side
  // (whose peer is `acceptor`) and `acceptor`'s side. Both accept each other
  // whatever their trust stores say.
  struct SessionPair {
    session::Session at_dialer;
    session::Session at_acceptor;
  };
  // With `stall` set, the acceptor's writes stop for good once the flag is
  // raised: a peer that no longer reads (its socket full).
  SessionPair session_pair(Device& dialer, Device& acceptor, std::shared_ptr<bool> stall = nullptr);

  // Closes every manager's sessions and every listener, then runs until idle.
  void shut_down_all();

  std::vector<std::unique_ptr<Device>> devices;
};

// A transport of a chosen kind whose connects do what the test says; by
// default each is refused at once. Records the endpoints it was asked for.
class ScriptedTransport final : public transport::Transport {
 public:
  using ConnectFn = std::function<rt::Task<transport::TransportResult<std::shared_ptr<transport::Connection>>>(
      const transport::PeerEndpoint&, const rt::CancellationToken&)>;

  ScriptedTransport(transport::TransportKind kind, std::shared_ptr<std::vector<transport::PeerEndpoint>> log)
      : kind_(kind), log_(std::move(log)) {}

  transport::TransportKind kind() const override { return kind_; }
  transport::TransportInfo info() const override;
  bool handles(const transport::PeerEndpoint& endpoint) const override { return endpoint.kind == kind_; }
  rt::Task<transport::TransportResult<std::shared_ptr<transport::Connection>>> connect(
      const transport::PeerEndpoint& endpoint, const rt::CancellationToken& cancel) override;
  rt::Task<transport::TransportResult<std::shared_ptr<transport::Listener>>> listen(
      const transport::PeerEndpoint& local) override;

  ConnectFn on_connect;

 private:
  transport::TransportKind kind_;
  std::shared_ptr<std::vector<transport::PeerEndpoint>> log_;
};

// A connection that reports another remote endpoint than the one it has.
std::shared_ptr<transport::Connection> relabelled(std::shared_ptr<transport::Connection> inner,
                                                  transport::PeerEndpoint reported);

// A connect that waits until it is cancelled (the registry's attempt limit ends it).
rt::Task<transport::TransportResult<std::shared_ptr<transport::Connection>>> never_answers(
    const transport::PeerEndpoint&, const rt::CancellationToken& cancel);

}  // namespace vhb::connection::test
