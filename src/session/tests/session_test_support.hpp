#pragma once
// What the session tests share: devices with their handshake configuration,
// a verifier seeded by the test, connection pairs of every transport that can
// be built here, raw stream pairs, and a responder driven by hand.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "identity/local_identity.hpp"
#include "rt/clock.hpp"
#include "rt/event.hpp"
#include "session/session_handshake.hpp"
#include "session/session_stream.hpp"
#include "testing/drive.hpp"

namespace vhb::session::test {

struct Device {
  identity::LocalIdentity identity;
  SharedHandshakeConfig config;
  const identity::DeviceInfo& info() const { return identity.info; }
};

Device make_device(std::string name, CapabilityRanges capabilities = local_capabilities());

// Grants every capability of the table.
protocol::Grants allow_all();

// A trust check seeded by the test: trusted devices with their grants, blocked
// devices; everyone else is not paired. Optionally holds every answer until
// `hold` is set.
class FakeVerifier final : public PeerVerifier {
 public:
  void trust(const identity::DeviceInfo& device, protocol::Grants grants = allow_all());
  void block(const identity::DeviceInfo& device);
  rt::Task<VerifyResult> verify(const identity::DeviceInfo& peer) override;

  int calls = 0;
  std::shared_ptr<rt::Event> hold;

 private:
  std::map<identity::PublicKey, protocol::Grants> trusted_;
  std::set<identity::PublicKey> blocked_;
};

struct ConnectionPair {
  std::shared_ptr<transport::Connection> dialer;
  std::shared_ptr<transport::Connection> acceptor;
};

// A way to join two connections; `make` may drive the context itself.
struct ConnectionFactory {
  std::string name;
  std::function<ConnectionPair(boost::asio::io_context&, rt::TestClock&)> make;
  // How long the test clock waits for real I/O before it moves on (sockets).
  std::chrono::milliseconds real_grace{0};
};

// Tests show a factory by its name.
inline void PrintTo(const ConnectionFactory& factory, std::ostream* out) { *out << factory.name; }

// The multiplexer over an in-memory pipe, the memory transport and the TCP
// transport when they are built; QUIC joins here when it is.
std::vector<ConnectionFactory> connection_factories();

// A single-threaded context under the test clock.
struct SessionFixture : ::testing::Test {
  boost::asio::io_context ioc;
  rt::TestClock clock;
  rt::ScopedClock use_clock{clock};
  std::chrono::milliseconds real_grace{0};

  rt::Executor ex() { return ioc.get_executor(); }
  template <class T>
  T run(rt::Task<T> t) {
    return vhb::testing::block_on(ioc, clock, std::move(t), real_grace);
  }
  bool run_until(const std::function<bool()>& done, rt::Duration max_virtual = std::chrono::hours(1)) {
    return vhb::testing::run_until(ioc, clock, done, max_virtual, real_grace);
  }
};

// One session between two devices that trust each other with every grant,
// over the first connection factory, both ends kept for the test.
struct SessionPairFixture : SessionFixture {
  ConnectionPair conns;
  std::optional<Session> ours;    // the initiator's end
  std::optional<Session> theirs;  // the responder's end

  // Sets the session up; a test failure when the handshake fails.
  void connect_trusted(const Device& initiator, const Device& responder);
  // Ends both ends and their connections and lets their tasks unwind.
  void close_sessions();
  void TearDown() override { close_sessions(); }
};

// Two matching sets of transport ciphers: what one sends, the other opens.
std::pair<noise::TransportCiphers, noise::TransportCiphers> cipher_pair();

// Two session streams joined by an in-memory pipe, with the raw ends too.
struct StreamPair {
  SessionStream a;
  SessionStream b;
};
SessionId test_session_id();
StreamPair stream_pair(std::size_t pipe_buffer = 1 << 20, std::uint8_t kind = kNoCapabilityKind);

// The responder's side as the node runs it: the first stream, its preface,
// then accept_session_handshake under the deadline.
rt::Task<SessionResult<Session>> respond(std::shared_ptr<transport::Connection> connection,
                                         SharedHandshakeConfig config, SharedPeerVerifier verifier);

// A responder driven by hand: the handshake done with the building blocks,
// nothing sent on the control stream, no session tasks.
struct RawSession {
  std::shared_ptr<transport::Connection> connection;
  SessionStream control;
  SessionId session_id{};
  crypto::SecretBytes stream_root;
  protocol::HelloPayload peer_hello;
};
rt::Task<SessionResult<RawSession>> raw_accept(std::shared_ptr<transport::Connection> connection,
                                               SharedHandshakeConfig config);

// Opens a feature stream on a raw session with a chosen stream id.
rt::Task<SessionResult<SessionStream>> raw_open_stream(const RawSession& raw, StreamId id, protocol::Capability kind);

// An envelope of the writer's session with the given type, id and payload.
protocol::Envelope envelope_of(const SessionStreamWriter& writer, protocol::MessageType ty, std::uint64_t id,
                               std::vector<std::uint8_t> payload = {protocol::kEmptyPayload});
// Writes an envelope as it is, as one message (for replay and order tests).
rt::Task<SessionResult<void>> send_raw_envelope(SessionStreamWriter& writer, protocol::Envelope envelope);

std::vector<std::uint8_t> pattern_bytes(std::size_t n, std::uint32_t seed);

}  // namespace vhb::session::test
