/*
 * Drives real managers, handshakes and trust files on one io_context under virtual time. `listen`
 * spawns an accept loop, which spawns a handler for each connection; the handler runs the
 * handshake under a deadline, records the session and offers it to the manager. Background tasks
 * move on only while a fixture call such as `run` or `run_until` drives the context. They hold the
 * manager weakly, so resetting a device's pointer is not held up by a waiting loop. Teardown
 * closes sessions and listeners first, lets the tasks wind down, and only then destroys the
 * devices.
 */
#include "connection/tests/connection_test_support.hpp"

#include <fmt/format.h>

#include "mux/mux.hpp"
#include "protocol/capability.hpp"
#include "rt/byte_stream.hpp"
#include "rt/event.hpp"
#include "rt/pipe.hpp"
#include "rt/sleep.hpp"
#include "session/capabilities.hpp"
#include "session/stream_preface.hpp"

namespace vhb::connection::test {

using session::Session;
using session::SessionError;
using transport::PeerAddress;
using transport::PeerEndpoint;
using transport::TransportError;
using transport::TransportKind;

PeerEndpoint memory_endpoint(std::string name) { return {TransportKind::Memory, PeerAddress::memory(std::move(name))}; }

PeerEndpoint tcp_endpoint(std::array<std::uint8_t, 4> ip, std::uint16_t port) {
  return {TransportKind::Tcp, PeerAddress::socket(transport::SocketAddress::v4(ip, port))};
}

PeerEndpoint quic_endpoint(std::array<std::uint8_t, 4> ip, std::uint16_t port) {
  return {TransportKind::Quic, PeerAddress::socket(transport::SocketAddress::v4(ip, port))};
}

// Gives one Allow entry for each known capability without looking at the peer.
rt::Task<session::VerifyResult> TrustEveryone::verify(const identity::DeviceInfo&) {
  protocol::Grants grants;
  for (auto c : protocol::all_capabilities()) grants.emplace(c, protocol::Grant::Allow);
  co_return grants;
}

// Failures keep their source: no stream gives a transport error, a short read an I/O error, and a
// wrong purpose a protocol error.
rt::Task<session::SessionResult<Session>> accept_inbound(std::shared_ptr<transport::Connection> connection,
                                                         session::SharedHandshakeConfig config,
                                                         std::shared_ptr<session::PeerVerifier> verifier) {
  auto first = co_await connection->accept_stream();
  if (!first) co_return SessionError::transport(first.error());
  // Exactly the preface is read, so the handshake that takes over the stream starts at the first
  // byte after it.
  std::array<std::uint8_t, session::kStreamPrefaceSize> preface{};
  const std::span<std::uint8_t> preface_span(preface);
  auto read = co_await rt::read_exact(*first->reader, preface_span);
  if (!read) co_return session::io_error(read.error());
  if (session::parse_stream_preface(preface) != session::StreamPurpose::Session)
    co_return SessionError::protocol("not a session stream");
  auto handshake =
      session::accept_session_handshake(connection, std::move(*first), std::move(config), std::move(verifier));
  co_return co_await std::move(handshake);
}

namespace {

// One inbound connection, as the node handles it.
rt::Task<void> handle_inbound(std::shared_ptr<transport::Connection> connection, std::weak_ptr<ConnectionManager> weak,
                              session::SharedHandshakeConfig config, std::shared_ptr<std::vector<Session>> adopted) {
  // Taken before the handshake, which can suspend for a long while, so the manager learns when the
  // connection arrived and not when the handshake ended.
  const rt::Instant accepted_at = rt::clock().now();
  std::shared_ptr<session::PeerVerifier> verifier;
  // The strong pointer lives only for this statement. Held across the waits below, it would keep a
  // manager alive after its device had let go of it.
  if (auto manager = weak.lock()) verifier = manager->trust_store_verifier();
  if (!verifier) co_return;
  auto accepting = accept_inbound(connection, std::move(config), std::move(verifier));
  // The token is a fresh one that nothing here cancels, so for this handler the deadline is what
  // bounds a silent peer.
  auto deadline = session::with_handshake_deadline(connection, rt::CancellationToken(), std::move(accepting));
  auto result = co_await std::move(deadline);
  if (!result) co_return;
  // Recorded before the manager decides and whatever it answers, so `shut_down_all` can also close
  // sessions that were turned down or came after the manager was gone.
  adopted->push_back(*result);
  if (auto manager = weak.lock()) (void)manager->adopt_session(*result, accepted_at);
}

rt::Task<void> accept_loop(std::shared_ptr<transport::Listener> listener, std::weak_ptr<ConnectionManager> weak,
                           session::SharedHandshakeConfig config, std::shared_ptr<std::vector<Session>> adopted) {
  auto ex = co_await boost::asio::this_coro::executor;
  for (;;) {
    auto next = co_await listener->accept();
    if (!next) co_return;
    // Each connection gets its own task, so a slow handshake does not hold up the next accept. The
    // loop itself ends at the first accept error.
    rt::spawn(ex, handle_inbound(std::move(*next), weak, config, adopted));
  }
}

// Turns a transport error into an exception, which GoogleTest reports as a failure of the running
// test.
template <class T>
T unwrap(transport::TransportResult<T> r) {
  if (!r) throw std::runtime_error(r.error().display());
  return std::move(*r);
}

}  // namespace

void EventLog::drain() {
  for (;;) {
    auto next = rx.try_recv();
    if (!next) {
      // Lagging means that older events were dropped before they were read. The loop goes on with
      // those still queued, so a gap in `events` leaves no mark. Any other error, such as an empty
      // queue, ends the drain.
      if (next.error().kind == rt::BroadcastError::Kind::lagged) continue;
      return;
    }
    events.push_back(std::move(*next));
  }
}

// Scans the whole history after draining, so states returned once come back on the next call:
// after Connecting and then Authenticating, a second call gives both.
std::vector<ConnectionState> EventLog::states_of(const identity::DeviceId& device) {
  drain();
  std::vector<ConnectionState> out;
  for (const auto& e : events) {
    if (const auto* s = std::get_if<ConnectionEvent::StateChanged>(&e.value); s && s->device == device)
      out.push_back(s->state);
  }
  return out;
}

// Not filtered by device: the ids of all peers appear in the order their events came.
std::vector<session::SessionId> EventLog::sessions_up() {
  drain();
  std::vector<session::SessionId> out;
  for (const auto& e : events) {
    if (const auto* s = std::get_if<ConnectionEvent::SessionUp>(&e.value)) out.push_back(s->session_id);
  }
  return out;
}

std::vector<std::string> EventLog::sessions_down() {
  drain();
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (const auto* s = std::get_if<ConnectionEvent::SessionDown>(&e.value)) out.push_back(s->reason);
  }
  return out;
}

// Runs while the context, clock and worker pool still exist, since members are destroyed after
// this body; closing sessions needs them.
ConnectionFixture::~ConnectionFixture() { shut_down_all(); }

// The wait ends when the sleep does. The extra second is only headroom: a 5 s sleep gets a limit
// of 6 s.
void ConnectionFixture::pass_time(rt::Duration d) {
  auto h = rt::spawn(ex(), rt::sleep_for(d));
  run_until([&] { return h.is_finished(); }, d + std::chrono::seconds(1));
}

void ConnectionFixture::run_ready() { vhb::testing::run_ready(ioc); }

Device& ConnectionFixture::make_device(std::string name) {
  auto identity = identity::generate_identity(name, identity::DeviceType::Desktop, identity::Platform::Linux);
  if (!identity) throw std::runtime_error("identity: " + identity.error().display());
  auto config = session::HandshakeConfig::create(*identity, session::local_capabilities());
  if (!config) throw std::runtime_error(config.error().display());
  // The device's index keeps homes apart when names repeat: two devices called "a" made first get
  // "a-0" and "a-1".
  const auto home = dir.path() / fmt::format("{}-{}", name, devices.size());
  std::filesystem::create_directories(home);
  auto trust = trust::TrustStore::open(home / "trusted-devices.json", workers.lane());
  if (!trust) throw std::runtime_error("trust: " + trust.error().display());

  auto device = std::make_unique<Device>(Device{.name = std::move(name),
                                                .identity = std::move(*identity),
                                                .config = std::move(*config),
                                                .trust_path = home / "trusted-devices.json",
                                                .trust = std::move(*trust),
                                                .registry = std::make_shared<transport::TransportRegistry>(),
                                                .manager = nullptr,
                                                .listeners = {},
                                                .accept_loops = {},
                                                .inbound = std::make_shared<std::vector<Session>>()});
  // Built from the device's fields because the locals above have been moved from.
  device->manager = ConnectionManager::create(ex(), device->registry, device->config, device->trust);
  devices.push_back(std::move(device));
  // The reference stays valid as more devices are made: the vector holds pointers, so growing it
  // does not move a Device.
  return *devices.back();
}

// The endpoints cross over: those of b go into a's store, where a looks when it dials b, and the
// other way round.
void ConnectionFixture::pair(Device& a, Device& b, std::vector<PeerEndpoint> endpoints_of_b,
                             std::vector<PeerEndpoint> endpoints_of_a) {
  if (!a.trust.insert(b.info(), std::move(endpoints_of_b))) throw std::runtime_error("insert failed");
  if (!b.trust.insert(a.info(), std::move(endpoints_of_a))) throw std::runtime_error("insert failed");
}

PeerEndpoint ConnectionFixture::listen(Device& device, std::shared_ptr<transport::Transport> transport,
                                       PeerEndpoint local) {
  auto listener = unwrap(run(transport->listen(local)));
  device.listeners.push_back(listener);
  device.accept_loops.push_back(rt::spawn(ex(), accept_loop(listener, device.manager, device.config, device.inbound)));
  // The listener's own endpoint can differ from `local`, as when port 0 asks the system for a free
  // port.
  return listener->local_endpoint();
}

// The registry, config and trust file carry over, so the device returns with the same identity and
// its saved peers. `inbound` is kept too, so sessions from before the restart stay at its front.
void ConnectionFixture::restart(Device& device, std::shared_ptr<transport::Transport> transport, PeerEndpoint local) {
  run(device.manager->close_all());
  for (auto& l : device.listeners) run(l->close());
  for (auto& loop : device.accept_loops) loop.abort();
  device.listeners.clear();
  device.accept_loops.clear();
  device.manager.reset();
  // Lets the aborted loops unwind and release what they hold before the trust file is opened
  // again.
  run_ready();
  auto trust = trust::TrustStore::open(device.trust_path, workers.lane());
  if (!trust) throw std::runtime_error("trust: " + trust.error().display());
  device.trust = std::move(*trust);
  device.manager = ConnectionManager::create(ex(), device.registry, device.config, device.trust);
  listen(device, std::move(transport), std::move(local));
}

namespace {

// A pipe writer that stops writing for good once `stall` is raised.
class StallingWriter final : public rt::AsyncWriter {
 public:
  StallingWriter(std::unique_ptr<rt::AsyncWriter> inner, std::shared_ptr<bool> stall)
      : inner_(std::move(inner)), stall_(std::move(stall)) {}
  // The flag is read once at the start of each write, so raising it does not stop a write already
  // handed to the inner writer. Nothing sets `never_`, so a stalled write stays suspended until
  // its task is torn down.
  rt::Task<rt::IoResult<std::size_t>> write_some(std::span<const std::uint8_t> buf) override {
    if (*stall_) {
      (void)co_await never_.wait();
      co_return boost::system::error_code(boost::asio::error::operation_aborted);
    }
    co_return co_await inner_->write_some(buf);
  }
  // Flush and shutdown still reach the pipe after a stall; only writes hang.
  rt::Task<rt::IoResult<void>> flush() override { return inner_->flush(); }
  rt::Task<rt::IoResult<void>> shutdown() override { return inner_->shutdown(); }

 private:
  std::unique_ptr<rt::AsyncWriter> inner_;
  std::shared_ptr<bool> stall_;
  rt::Event never_;
};

}  // namespace

ConnectionFixture::SessionPair ConnectionFixture::session_pair(Device& dialer, Device& acceptor,
                                                               std::shared_ptr<bool> stall) {
  auto [a, b] = rt::duplex_pipe(1 << 20);
  // Has to happen before the multiplexer takes the writer. Only the acceptor's direction is
  // wrapped, so the dialer can still send. A null `stall` leaves both ends plain.
  if (stall) b.writer = std::make_unique<StallingWriter>(std::move(b.writer), std::move(stall));
  auto dialing = mux::start(ex(), mux::Pipe{std::move(a.reader), std::move(a.writer)}, true,
                            memory_endpoint(acceptor.name), TransportKind::Memory);
  auto accepting = mux::start(ex(), mux::Pipe{std::move(b.reader), std::move(b.writer)}, false,
                              memory_endpoint(dialer.name), TransportKind::Memory);
  // Spawned before the dialer's handshake is run, because each side waits for the other's
  // messages. Running them one after the other would never finish.
  auto responder = rt::spawn(ex(), accept_inbound(accepting, acceptor.config, std::make_shared<TrustEveryone>()));
  auto at_dialer = run(session::session_handshake(dialing, dialer.config, std::make_shared<TrustEveryone>()));
  if (!at_dialer) throw std::runtime_error("handshake: " + at_dialer.error().display());
  // The dialer can be done while the responder still has its last step to take, so the context is
  // driven on.
  run_until([&] { return responder.is_finished(); });
  auto joined = run(responder.join());
  // Two layers can fail: the outer one when the task itself did not complete, the inner one when
  // the handshake was refused.
  if (!joined || !*joined) throw std::runtime_error("responder failed");
  return {std::move(*at_dialer), std::move(**joined)};
}

// Calling this early in a test is fine: it empties `devices`, so the destructor's call finds none
// left to close.
void ConnectionFixture::shut_down_all() {
  for (auto& d : devices) {
    // The pointer can be null when `restart` threw after dropping the old manager.
    if (d->manager) run(d->manager->close_all());
    for (auto& l : d->listeners) run(l->close());
    for (auto& loop : d->accept_loops) loop.abort();
    for (auto& s : *d->inbound) run(s.close("test over"));
  }
  for (auto& d : devices) d->manager.reset();
  // The condition never holds, so this drives leftover tasks for up to two virtual seconds before
  // the devices they may refer to are destroyed.
  run_until([] { return false; }, std::chrono::seconds(2));
  devices.clear();
}

transport::TransportInfo ScriptedTransport::info() const {
  transport::TransportInfo info;
  info.max_streams = 1024;
  info.implemented = true;
  return info;
}

rt::Task<transport::TransportResult<std::shared_ptr<transport::Connection>>> ScriptedTransport::connect(
    const PeerEndpoint& endpoint, const rt::CancellationToken& cancel) {
  // Logged before the outcome is known, so refused and hanging attempts count as well.
  if (log_) log_->push_back(endpoint);
  if (on_connect) {
    // The script gets references to this call's arguments. They stay valid because this coroutine
    // waits for the attempt to end.
    auto attempt = on_connect(endpoint, cancel);
    co_return co_await std::move(attempt);
  }
  co_return TransportError::refused(fmt::format("nobody at {}", transport::to_string(endpoint)));
}

// Dial only: a device that must be reached needs another transport to listen with.
rt::Task<transport::TransportResult<std::shared_ptr<transport::Listener>>> ScriptedTransport::listen(
    const PeerEndpoint& local) {
  co_return TransportError::unsupported(transport::to_string(local));
}

namespace {

// Kind and endpoint both come from `reported`, so they agree with each other. Everything else goes
// to the inner connection, so closing this one closes the real one, and an in-memory link can pass
// for a TCP or QUIC one.
class RelabelledConnection final : public transport::Connection {
 public:
  RelabelledConnection(std::shared_ptr<transport::Connection> inner, PeerEndpoint reported)
      : inner_(std::move(inner)), reported_(std::move(reported)) {}
  TransportKind kind() const override { return reported_.kind; }
  PeerEndpoint remote_endpoint() const override { return reported_; }
  rt::Task<transport::TransportResult<transport::TransportStream>> open_stream() override {
    return inner_->open_stream();
  }
  rt::Task<transport::TransportResult<transport::TransportStream>> accept_stream() override {
    return inner_->accept_stream();
  }
  rt::Task<void> close(std::string reason) override { return inner_->close(std::move(reason)); }
  rt::Task<std::string> closed() override { return inner_->closed(); }
  bool is_closed() const override { return inner_->is_closed(); }
  transport::ConnectionStats stats() const override { return inner_->stats(); }

 private:
  std::shared_ptr<transport::Connection> inner_;
  PeerEndpoint reported_;
};

}  // namespace

std::shared_ptr<transport::Connection> relabelled(std::shared_ptr<transport::Connection> inner, PeerEndpoint reported) {
  return std::make_shared<RelabelledConnection>(std::move(inner), std::move(reported));
}

rt::Task<transport::TransportResult<std::shared_ptr<transport::Connection>>> never_answers(
    const PeerEndpoint&, const rt::CancellationToken& cancel) {
  // Local and never set, so only `cancel` can end the wait, and the result is then always a
  // cancellation.
  rt::Event never_set;
  (void)co_await never_set.wait(cancel);
  co_return TransportError::cancelled();
}

}  // namespace vhb::connection::test
