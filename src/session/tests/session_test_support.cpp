/*
 * Builds what the session tests stand on: devices with fresh identities, a verifier with settable
 * answers, connected transport pairs, and peers driven by hand. A connection factory yields a
 * dialler and an acceptor; respond then plays the real accepting side on the acceptor, while
 * raw_accept does the same Noise exchange step by step and leaves the rest to the test. From the
 * RawSession it returns, raw_open_stream derives stream keys as a real peer would, so tests can
 * repeat ids or break the order of messages. Set-up helpers that return plain values throw on
 * failure, and the coroutines return the error as a result.
 */
#include "session/tests/session_test_support.hpp"

#include <random>

#include "crypto/random.hpp"
#include "mux/mux.hpp"
#include "rt/pipe.hpp"
#include "rt/spawn.hpp"
#include "session/handshake_message.hpp"
#include "session/hello_check.hpp"
#include "session/stream_keys.hpp"
#include "session/stream_preface.hpp"
#include "wire/constants.hpp"

#ifdef VHB_SESSION_TEST_MEMORY
#include "transport_memory/memory_transport.hpp"
#endif
#ifdef VHB_SESSION_TEST_TCP
#include "transport_tcp/tcp_transport.hpp"
#endif

namespace vhb::session::test {

using transport::PeerAddress;
using transport::PeerEndpoint;
using transport::TransportKind;

// Throws on failure, so it can be used to initialise a fixture's members, where gtest's assertions
// can't stop the test.
Device make_device(std::string name, CapabilityRanges capabilities) {
  auto identity = identity::generate_identity(name, identity::DeviceType::Desktop, identity::Platform::Linux);
  if (!identity) throw std::runtime_error("identity: " + identity.error().display());
  auto config = HandshakeConfig::create(*identity, std::move(capabilities));
  if (!config) throw std::runtime_error(config.error().display());
  return Device{std::move(*identity), std::move(*config)};
}

// Names each capability explicitly, because one without an entry counts as refused.
protocol::Grants allow_all() {
  protocol::Grants g;
  for (auto c : protocol::all_capabilities()) g.emplace(c, protocol::Grant::Allow);
  return g;
}

void FakeVerifier::trust(const identity::DeviceInfo& device, protocol::Grants grants) {
  // Keyed by public key, so the name plays no part. Trusting a device again replaces its grants as
  // a whole.
  trusted_.insert_or_assign(device.public_key, std::move(grants));
}

// Leaves an earlier trust entry in place; verify looks at the blocked set first, so the block
// wins.
void FakeVerifier::block(const identity::DeviceInfo& device) { blocked_.insert(device.public_key); }

// Answers with the grants for a trusted device, or with the refusal text. The call is counted
// before the wait, so a test can see that a check is under way, and the sets are read after it, so
// changes made while it is held still count.
rt::Task<VerifyResult> FakeVerifier::verify(const identity::DeviceInfo& peer) {
  ++calls;
  if (hold) co_await hold->wait();
  if (blocked_.contains(peer.public_key)) co_return std::string(kBlockedText);
  const auto it = trusted_.find(peer.public_key);
  if (it == trusted_.end()) co_return std::string(kNotPairedText);
  co_return it->second;
}

namespace {

// A label for one end of an in-process connection.
PeerEndpoint memory_endpoint(std::string name) { return {TransportKind::Memory, PeerAddress::memory(std::move(name))}; }

ConnectionPair mux_over_pipe(boost::asio::io_context& ioc, rt::TestClock&) {
  // 1 << 20 gives the pipe 1 MiB. What one end writes the other reads, so each mux gets one end.
  auto [a, b] = rt::duplex_pipe(1 << 20);
  // The flag is true on the dialling side and false on the other; the two must differ. Each side
  // is given the endpoint of its peer, hence the crossed names.
  auto dialer = mux::start(ioc.get_executor(), mux::Pipe{std::move(a.reader), std::move(a.writer)}, true,
                           memory_endpoint("acceptor"), TransportKind::Memory);
  auto acceptor = mux::start(ioc.get_executor(), mux::Pipe{std::move(b.reader), std::move(b.writer)}, false,
                             memory_endpoint("dialer"), TransportKind::Memory);
  return {dialer, acceptor};
}

// Turns a transport error into an exception, for set-up code that can't go on without the value.
template <class T>
T unwrap(transport::TransportResult<T> r) {
  if (!r) throw std::runtime_error(r.error().display());
  return std::move(*r);
}

// Listens, connects and accepts through a transport, driving the context.
// (Unused in a binary built without those transports: the node's tests take
// only the hand-driven responder from here.)
[[maybe_unused]] ConnectionPair through(boost::asio::io_context& ioc, rt::TestClock& clock,
                                        std::chrono::milliseconds grace, std::shared_ptr<transport::Transport> t,
                                        PeerEndpoint local) {
  auto listener = unwrap(vhb::testing::block_on(ioc, clock, t->listen(local), grace));
  // Asked after listening, since the endpoint may have been filled in by then: TCP is given port 0
  // and gets its real port when bound.
  const PeerEndpoint bound = listener->local_endpoint();
  // Spawned before connecting, so that accept and connect advance together; a connect may need the
  // other side to take part before it finishes.
  auto accepting = rt::spawn(ioc.get_executor(), listener->accept());
  auto dialer = unwrap(vhb::testing::block_on(ioc, clock, t->connect(bound, rt::never_cancelled()), grace));
  // connect may return before accept does, so accept is driven on, for a minute of test time at
  // most.
  if (!vhb::testing::run_until(
          ioc, clock, [&] { return accepting.is_finished(); }, std::chrono::minutes(1), grace))
    throw std::runtime_error("accept did not finish");
  auto joined = vhb::testing::block_on(ioc, clock, accepting.join(), grace);
  if (!joined) throw std::runtime_error("accept aborted");
  auto acceptor = unwrap(std::move(*joined));
  // One connection is all a pair needs. The two ends are used on after the listener is gone.
  vhb::testing::block_on(ioc, clock, listener->close(), grace);
  return {dialer, acceptor};
}

}  // namespace

std::vector<ConnectionFactory> connection_factories() {
  std::vector<ConnectionFactory> factories;
  // Stays first and is built in every configuration: connect_trusted takes the front entry and
  // relies on there being one.
  factories.push_back({"MuxOverPipe", mux_over_pipe, std::chrono::milliseconds(0)});
#ifdef VHB_SESSION_TEST_MEMORY
  factories.push_back({"Memory",
                       [](boost::asio::io_context& ioc, rt::TestClock& clock) {
                         // Gives each pair its own endpoint name, session-test-1, session-test-2
                         // and so on, for as long as the process runs.
                         static int counter = 0;
                         auto network = std::make_shared<transport_memory::MemoryNetwork>();
                         auto t = std::make_shared<transport_memory::MemoryTransport>(network);
                         return through(ioc, clock, std::chrono::milliseconds(0), t,
                                        memory_endpoint("session-test-" + std::to_string(++counter)));
                       },
                       std::chrono::milliseconds(0)});
#endif
#ifdef VHB_SESSION_TEST_TCP
  factories.push_back({"Tcp",
                       [](boost::asio::io_context& ioc, rt::TestClock& clock) {
                         auto t = std::make_shared<transport_tcp::TcpTransport>();
                         // Port 0 on the loopback interface lets the system pick a free port, so
                         // that test runs side by side don't collide.
                         const PeerEndpoint local{TransportKind::Tcp,
                                                  PeerAddress::socket(transport::SocketAddress::v4({127, 0, 0, 1}, 0))};
                         // Socket data arrives through the operating system in real time, which
                         // the test clock can't hurry, so this transport asks for 20 ms where the
                         // others ask for none.
                         return through(ioc, clock, std::chrono::milliseconds(20), t, local);
                       },
                       std::chrono::milliseconds(20)});
#endif
  return factories;
}

// Two ends as a finished handshake would leave them. k1 serves a to b and k2 serves b to a: with
// one key for both, the two directions would encrypt under the same key and nonces.
std::pair<noise::TransportCiphers, noise::TransportCiphers> cipher_pair() {
  const auto k1 = crypto::random_array<32>();
  const auto k2 = crypto::random_array<32>();
  noise::TransportCiphers a, b;
  a.send.initialize_key(k1);
  b.receive.initialize_key(k1);
  b.send.initialize_key(k2);
  a.receive.initialize_key(k2);
  return {std::move(a), std::move(b)};
}

// A fixed id counting up from 0xA0, the same in every run.
SessionId test_session_id() {
  SessionId id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(0xA0 + i);
  return id;
}

// Two joined streams without session or handshake. Both ends must get the same kind and session id
// and the matching halves of one cipher pair, or they couldn't read each other.
StreamPair stream_pair(std::size_t pipe_buffer, std::uint8_t kind) {
  auto [a, b] = rt::duplex_pipe(pipe_buffer);
  auto [ca, cb] = cipher_pair();
  const SessionId sid = test_session_id();
  StreamPair pair;
  pair.a = SessionStream::standalone(kind, transport::TransportStream{std::move(a.reader), std::move(a.writer), 1},
                                     std::move(ca), sid);
  pair.b = SessionStream::standalone(kind, transport::TransportStream{std::move(b.reader), std::move(b.writer), 1},
                                     std::move(cb), sid);
  return pair;
}

// Brings up a trusted session between two devices. A failed ASSERT leaves just this function, not
// the calling test, so ours and theirs stay unset and the caller has to check before using them.
void SessionPairFixture::connect_trusted(const Device& initiator, const Device& responder) {
  conns = connection_factories().front().make(ioc, clock);
  auto initiator_trusts = std::make_shared<FakeVerifier>();
  auto responder_trusts = std::make_shared<FakeVerifier>();
  initiator_trusts->trust(responder.info());
  responder_trusts->trust(initiator.info());
  // Started first, so that the responder can answer while run drives the initiator.
  auto responding = rt::spawn(ex(), respond(conns.acceptor, responder.config, responder_trusts));
  auto initiated =
      run(handshake_with_timeout(conns.dialer, initiator.config, initiator_trusts, rt::CancellationToken()));
  ASSERT_TRUE(initiated) << initiated.error().display();
  ASSERT_TRUE(run_until([&] { return responding.is_finished(); }));
  auto joined = run(responding.join());
  ASSERT_TRUE(joined && *joined);
  ours = *initiated;
  theirs = **joined;
}

// Also works after a set-up that failed or never ran, as each part is checked before use. The two
// minutes at the end let remaining timers run out.
void SessionPairFixture::close_sessions() {
  if (ours) ours->mark_closed("test over");
  if (theirs) theirs->mark_closed("test over");
  if (conns.dialer) {
    run([](ConnectionPair c) -> rt::Task<void> {
      co_await c.dialer->close("test over");
      co_await c.acceptor->close("test over");
    }(conns));
  }
  run_until([] { return false; }, std::chrono::minutes(2));
}

// Does what a listening device does with a new connection: takes the first stream, reads the
// preface to learn its purpose, and hands the rest to the real handshake. The handshake deadline
// starts after the preface, so waiting for the dialler to open a stream doesn't use it up.
rt::Task<SessionResult<Session>> respond(std::shared_ptr<transport::Connection> connection,
                                         SharedHandshakeConfig config, SharedPeerVerifier verifier) {
  auto first = co_await connection->accept_stream();
  if (!first) co_return SessionError::transport(first.error());
  std::array<std::uint8_t, kStreamPrefaceSize> preface{};
  const std::span<std::uint8_t> preface_span(preface);
  auto read = co_await rt::read_exact(*first->reader, preface_span);
  if (!read) co_return io_error(read.error());
  if (parse_stream_preface(preface) != StreamPurpose::Session) co_return SessionError::protocol("not a session");
  // The connection is copied here, not moved, because the deadline below needs it too.
  auto handshake = accept_session_handshake(connection, std::move(*first), std::move(config), std::move(verifier));
  auto result = co_await with_handshake_deadline(connection, rt::CancellationToken(), std::move(handshake));
  co_return result;
}

// Plays the responder by hand up to message 3. It asks no verifier and sends no accept, so the
// dialler is left waiting and the test chooses what comes next.
rt::Task<SessionResult<RawSession>> raw_accept(std::shared_ptr<transport::Connection> connection,
                                               SharedHandshakeConfig config) {
  auto first = co_await connection->accept_stream();
  if (!first) co_return SessionError::transport(first.error());
  std::array<std::uint8_t, kStreamPrefaceSize> preface{};
  const std::span<std::uint8_t> preface_span(preface);
  // Read just to get past it; the bytes aren't checked here.
  auto read = co_await rt::read_exact(*first->reader, preface_span);
  if (!read) co_return io_error(read.error());

  // Noise mixes the prologue into the handshake hash, so both sides must use the same label or the
  // first encrypted message fails to decrypt.
  const auto label = wire::kSessionPrologue;
  const std::span<const std::uint8_t> prologue(reinterpret_cast<const std::uint8_t*>(label.data()), label.size());
  const noise::HandshakeConfig noise_config{.protocol_name = "Noise_XX_25519_ChaChaPoly_BLAKE2s",
                                            .role = noise::Role::Responder,
                                            .prologue = prologue,
                                            .local_static_key = config->static_key.get()};
  auto hs = noise::HandshakeState::create(noise_config);
  if (!hs) co_return crypto_error(hs.error());
  // The order is fixed by the XX pattern: the dialler's ephemeral key comes in, this side's
  // identity and hello go out, and the dialler's identity and hello come back.
  auto m1 = co_await recv_handshake_message(*first->reader, *hs);
  if (!m1) co_return m1.error();
  auto hello = protocol::encode_hello(protocol::build_local_hello(config->info, config->capabilities));
  const std::span<const std::uint8_t> hello_span(*hello);
  auto m2 = co_await send_handshake_message(*first->writer, *hs, hello_span);
  if (!m2) co_return m2.error();
  auto m3 = co_await recv_handshake_message(*first->reader, *hs);
  if (!m3) co_return m3.error();
  auto peer_hello = decode_peer_hello(*m3);
  if (!peer_hello) co_return peer_hello.error();

  // Both ends hold the same hash after message 3. The stream root and session id come from it, so
  // neither has to be sent.
  const auto h = hs->handshake_hash();
  const std::vector<std::uint8_t> hash(h.begin(), h.end());
  RawSession raw;
  auto root = derive_stream_root(*hs, hash);
  if (!root) co_return root.error();
  raw.stream_root = std::move(*root);
  raw.session_id = derive_session_id(hash);
  auto ciphers = hs->split();
  if (!ciphers) co_return crypto_error(ciphers.error());
  // The handshake's own stream lives on as the control stream, now under the split keys. It
  // belongs to no capability, hence the special kind.
  raw.control = SessionStream::create(kNoCapabilityKind, std::move(first->writer), std::move(first->reader),
                                      std::make_shared<TransportState>(std::move(*ciphers)), raw.session_id);
  // The peer has proven its key: the connection gives its later streams
  // credit, as the real responder's does once it accepts.
  connection->mark_authenticated();
  raw.connection = std::move(connection);
  raw.peer_hello = std::move(*peer_hello);
  co_return raw;
}

// Opens a feature stream with an id chosen by the caller and without asking whether the capability
// was negotiated, so tests can repeat an id or open what the peer must refuse.
rt::Task<SessionResult<SessionStream>> raw_open_stream(const RawSession& raw, StreamId id, protocol::Capability kind) {
  auto opened = co_await raw.connection->open_stream();
  if (!opened) co_return SessionError::transport(opened.error());
  const auto prologue = stream_prologue(raw.session_id);
  // Derived from the session's root and this id, so the same id gives the same key. The peer can
  // derive it as soon as it has read the id, which is why the id goes first and in the clear.
  StreamKey key = derive_stream_key(raw.stream_root.span(), id);
  const noise::HandshakeConfig config{.protocol_name = "Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s",
                                      .role = noise::Role::Initiator,
                                      .prologue = prologue,
                                      .psk = key.span()};
  auto hs = noise::HandshakeState::create(config);
  if (!hs) co_return crypto_error(hs.error());
  std::array<std::uint8_t, 17> opening{};
  opening[0] = 3;
  std::copy(id.begin(), id.end(), opening.begin() + 1);
  const std::span<const std::uint8_t> opening_span(opening);
  auto written = co_await rt::write_all(*opened->writer, opening_span);
  if (!written) co_return io_error(written.error());
  // The capability travels inside message 1. With psk0 the key is mixed in at the start, so even
  // this first payload is encrypted.
  const auto header = encode_payload(StreamHeader{kind});
  const std::span<const std::uint8_t> header_span(header);
  auto m1 = co_await send_handshake_message(*opened->writer, *hs, header_span);
  if (!m1) co_return m1.error();
  // A peer that turns the stream away sends no message 2, and the error surfaces here. A refusal
  // by grant comes later, as a message on the finished stream.
  auto m2 = co_await recv_handshake_message(*opened->reader, *hs);
  if (!m2) co_return m2.error();
  auto ciphers = hs->split();
  if (!ciphers) co_return crypto_error(ciphers.error());
  co_return SessionStream::create(static_cast<std::uint8_t>(kind), std::move(opened->writer), std::move(opened->reader),
                                  std::make_shared<TransportState>(std::move(*ciphers)), raw.session_id);
}

// Takes the session id from the writer but the message id from the caller, and leaves the writer's
// own counter alone. That makes an envelope valid in all but the id under test.
protocol::Envelope envelope_of(const SessionStreamWriter& writer, protocol::MessageType ty, std::uint64_t id,
                               std::vector<std::uint8_t> payload) {
  protocol::Envelope e;
  e.v = 1;
  e.id = id;
  e.sid = writer.session_id();
  e.ty = ty;
  e.ts = protocol::unix_time_ms();
  e.p = std::move(payload);
  return e;
}

// Writes the envelope as a record directly, so the id in it goes out as given, repeated or not.
rt::Task<SessionResult<void>> send_raw_envelope(SessionStreamWriter& writer, protocol::Envelope envelope) {
  const auto bytes = protocol::encode_envelope(envelope);
  const std::span<const std::uint8_t> span(bytes);
  // The span points into bytes, which stays in this coroutine's frame until the write is done.
  auto written = co_await writer.write_record(span);
  co_return written;
}

// Test data that looks random but is the same for the same seed. The C++ standard fixes the output
// of mt19937, so this holds across platforms.
std::vector<std::uint8_t> pattern_bytes(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> v(n);
  std::mt19937 g(seed);
  for (auto& b : v) b = static_cast<std::uint8_t>(g());
  return v;
}

}  // namespace vhb::session::test
