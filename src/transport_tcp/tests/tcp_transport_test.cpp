/*
 * Drives the TCP transport over real loopback sockets. RawPeer and RawServer play the other end
 * with hand-written bytes, so that prefaces, frames and resets can be checked on the wire, while
 * other cases let the transport face its own listener. The fixture's run and run_until turn one
 * io_context, so a task that must make progress beside the one being run has to be spawned first.
 * Deadline cases use a derived fixture, which puts a test clock in place of real time and can
 * therefore compare elapsed times exactly.
 */
#include "transport_tcp/tcp_transport.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <random>
#include <thread>

#include "codec/text.hpp"
#include "crypto/blake3.hpp"
#include "log/capture.hpp"
#include "mux/mux.hpp"
#include "mux/mux_frame.hpp"
#include "testing/descriptors.hpp"
#include "rt/clock.hpp"
#include "rt/spawn.hpp"
#include "testing/drive.hpp"
#include "testing/read_all.hpp"
#include "transport_tcp/mux_preface.hpp"
#include "transport_tcp/socket_endpoint.hpp"
#include "transport_tcp/tcp_listener.hpp"
#include "transport_tcp/tcp_socket_pipe.hpp"

#include <netinet/tcp.h>

namespace vhb::transport_tcp {
namespace {

using boost::asio::ip::tcp;
using transport::Connection;
using transport::Listener;
using transport::PeerAddress;
using transport::PeerEndpoint;
using transport::SocketAddress;
using transport::TransportError;
using transport::TransportKind;
using transport::TransportStream;
// Socket errors arrive as values here, since many cases expect one.
constexpr auto kNoThrow = boost::asio::as_tuple(boost::asio::use_awaitable);

PeerEndpoint tcp_endpoint(std::string_view text) {
  // The parse result is dereferenced unchecked, so text must be a valid address with a port.
  return {TransportKind::Tcp, PeerAddress::socket(*SocketAddress::parse(text))};
}
PeerEndpoint loopback(std::uint16_t port) { return tcp_endpoint(fmt::format("127.0.0.1:{}", port)); }
std::uint16_t port_of(const Listener& l) {
  // get_if gives null for an address that is not a socket's, so this only suits listeners bound to
  // one.
  return l.local_endpoint().address.get_if<PeerAddress::Socket>()->addr.port();
}

std::vector<std::uint8_t> preface_bytes() { return {kMuxPreface.begin(), kMuxPreface.end()}; }

// A peer that speaks raw bytes on a plain socket.
struct RawPeer {
  tcp::socket socket;
  // From 127.0.0.1, or another loopback address as the source.
  static rt::Task<RawPeer> connect(std::uint16_t port, std::string_view from = "127.0.0.1") {
    auto ex = co_await boost::asio::this_coro::executor;
    tcp::socket s(ex);
    // Opened and bound by hand because the source address has to be fixed before the connect; port
    // 0 leaves the port to the system.
    s.open(tcp::v4());
    s.bind(tcp::endpoint(boost::asio::ip::make_address(from), 0));
    const tcp::endpoint target(boost::asio::ip::address_v4::loopback(), port);
    auto [ec] = co_await s.async_connect(target, kNoThrow);
    EXPECT_FALSE(ec) << ec.message();
    co_return RawPeer{std::move(s)};
  }
  // Takes the bytes by value so that they stay in the coroutine's frame while async_write refers
  // to them.
  rt::Task<bool> write(std::vector<std::uint8_t> bytes) {
    const auto buffer = boost::asio::buffer(bytes);
    auto [ec, n] = co_await boost::asio::async_write(socket, buffer, kNoThrow);
    // True means that the local socket took all the bytes; it says nothing about the peer having
    // read them.
    co_return !ec;
  }
  // Everything until the peer ends its side (or fails).
  rt::Task<std::vector<std::uint8_t>> read_to_end() {
    std::vector<std::uint8_t> got;
    std::array<std::uint8_t, 4096> buf{};
    for (;;) {
      const auto buffer = boost::asio::buffer(buf);
      auto [ec, n] = co_await socket.async_read_some(buffer, kNoThrow);
      // Appended before the error is looked at, so whatever n reports is kept; an orderly end and
      // a reset both return what was gathered.
      got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
      if (ec) co_return got;
    }
  }
  rt::Task<std::vector<std::uint8_t>> read_exactly(std::size_t n) {
    std::vector<std::uint8_t> got(n);
    const auto buffer = boost::asio::buffer(got);
    auto [ec, m] = co_await boost::asio::async_read(socket, buffer, kNoThrow);
    // If the peer ends early the result is shorter than n, so a comparison with the expected bytes
    // fails on the length and no zero filling is left in.
    got.resize(m);
    co_return got;
  }
};

// A listening socket of the test's own, served by hand.
struct RawServer {
  tcp::acceptor acceptor;
  explicit RawServer(boost::asio::io_context& ioc, int backlog = 16) : acceptor(ioc) {
    // Port 0 has the system choose a free one, which port() then reports.
    const tcp::endpoint any(boost::asio::ip::address_v4::loopback(), 0);
    acceptor.open(any.protocol());
    acceptor.bind(any);
    acceptor.listen(backlog);
  }
  std::uint16_t port() const { return acceptor.local_endpoint().port(); }
  rt::Task<RawPeer> accept() {
    auto [ec, s] = co_await acceptor.async_accept(kNoThrow);
    EXPECT_FALSE(ec) << ec.message();
    co_return RawPeer{std::move(s)};
  }
};

// The same n and seed give the same bytes again, so a receiver's expected data can be rebuilt
// without keeping the original. Each 32-bit draw is cut to its low byte.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> v(n);
  std::mt19937 g(seed);
  for (auto& b : v) b = static_cast<std::uint8_t>(g());
  return v;
}

using testing::read_all;

// The fixture owns the io_context on which the sockets, the transport's tasks and the spawned
// helpers run; nothing moves unless run, run_until or a direct poll turns it.
struct TcpTest : ::testing::Test {
  boost::asio::io_context ioc;
  TcpTransport tcp;
  template <class T>
  T run(rt::Task<T> t) {
    return testing::block_on_real(ioc, std::move(t));
  }
  bool run_until(const std::function<bool()>& done) { return testing::run_until_real(ioc, done); }
  // A plain socket dialled to `server`: the dialled end and the server's end.
  std::optional<std::pair<RawPeer, RawPeer>> raw_connection(RawServer& server) {
    // The accept is spawned first, so that driving the connect can complete it on the same loop;
    // running it to its end before dialling would wait for ever.
    auto accepting = rt::spawn(ioc.get_executor(), server.accept());
    auto dialled = run(RawPeer::connect(server.port()));
    auto accepted = run(accepting.join());
    if (!accepted) return std::nullopt;
    return std::pair(std::move(dialled), std::move(*accepted));
  }
  std::shared_ptr<Listener> listen(std::string_view where = "127.0.0.1:0") {
    auto l = run(tcp.listen(tcp_endpoint(where)));
    // The error is read only when the expectation fails, since gtest evaluates the streamed text
    // just then.
    EXPECT_TRUE(l) << l.error().display();
    return l ? *l : nullptr;
  }
  transport::TransportResult<std::shared_ptr<Connection>> dial(std::uint16_t port,
                                                               const rt::CancellationToken& cancel = {}) {
    return run(tcp.connect(loopback(port), cancel));
  }
};

TEST_F(TcpTest, DescribesItself) {
  EXPECT_EQ(tcp.kind(), TransportKind::Tcp);
  const auto info = tcp.info();
  EXPECT_EQ(info.max_streams, 1024u);
  EXPECT_FALSE(info.native_streams || info.via_rendezvous || info.over_cable || info.transport_encrypted);
  EXPECT_TRUE(info.implemented);
  EXPECT_TRUE(tcp.handles(loopback(1)));
  EXPECT_TRUE(tcp.handles({TransportKind::Tcp, PeerAddress::memory("x")})) << "the kind alone decides";
  EXPECT_FALSE(tcp.handles({TransportKind::Quic, loopback(1).address}));
}

TEST_F(TcpTest, RefusesWhatIsNotATcpSocketEndpoint) {
  // The first two have the right kind and the wrong sort of address, the third a good socket
  // address under another kind, so each check in the transport's address lookup is met once on its
  // own.
  const std::vector<std::pair<PeerEndpoint, std::string>> cases = {
      {{TransportKind::Tcp, PeerAddress::memory("x")}, "endpoint memory://x cannot be handled by this transport"},
      {{TransportKind::Tcp, PeerAddress::rendezvous("s", "r")},
       "endpoint tcp://s/r cannot be handled by this transport"},
      {{TransportKind::Quic, loopback(9).address}, "endpoint quic://127.0.0.1:9 cannot be handled by this transport"},
  };
  for (const auto& [endpoint, text] : cases) {
    auto c = run(tcp.connect(endpoint, {}));
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind(), TransportError::Kind::Unsupported);
    EXPECT_EQ(c.error().display(), text);
    auto l = run(tcp.listen(endpoint));
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error().display(), text);
  }
}

TEST_F(TcpTest, ListenReportsTheAddressActuallyBound) {
  auto l = listen();
  ASSERT_TRUE(l);
  const auto local = l->local_endpoint();
  EXPECT_EQ(local.kind, TransportKind::Tcp);
  // The reference points into local, which is why the endpoint is kept in a variable.
  const auto& addr = local.address.get_if<PeerAddress::Socket>()->addr;
  EXPECT_NE(addr.port(), 0);
  EXPECT_EQ(addr.to_string(), fmt::format("127.0.0.1:{}", addr.port()));

  auto any = listen("0.0.0.0:0");
  ASSERT_TRUE(any);
  // A copy this time: the endpoint is a temporary that is gone at the end of the statement.
  const auto any_addr = any->local_endpoint().address.get_if<PeerAddress::Socket>()->addr;
  EXPECT_EQ(any_addr.to_string(), fmt::format("0.0.0.0:{}", any_addr.port()));
  EXPECT_NE(any_addr.port(), 0);
}

TEST_F(TcpTest, BindFailuresAreIoErrors) {
  auto first = listen();
  ASSERT_TRUE(first);
  auto taken = run(tcp.listen(first->local_endpoint()));
  ASSERT_FALSE(taken) << "a port still listening is never shared";
  EXPECT_EQ(taken.error().kind(), TransportError::Kind::Io);
  EXPECT_EQ(taken.error().io_error(), boost::asio::error::address_in_use);
  auto foreign = run(tcp.listen(tcp_endpoint("192.0.2.1:0")));
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().kind(), TransportError::Kind::Io);
  EXPECT_EQ(foreign.error().display(), "io: " + foreign.error().io_error().message());
}

// Our side closing an accepted connection leaves it in TIME_WAIT on the
// listening port: listening there again (a restart) must still work.
TEST_F(TcpTest, ARestartListensAgainAfterClosingAConnection) {
  auto first = listen();
  ASSERT_TRUE(first);
  const auto port = port_of(*first);
  auto dialed = dial(port);
  ASSERT_TRUE(dialed);
  auto accepted = run(first->accept());
  ASSERT_TRUE(accepted);
  // The accepting side closes first, because TIME_WAIT stays with the end that does so.
  run((*accepted)->close("restarting"));
  EXPECT_EQ(run((*dialed)->closed()), "restarting");
  run((*dialed)->close("bye"));
  run(first->close());
  accepted->reset();
  dialed->reset();
  first.reset();
  std::shared_ptr<Listener> again;
  // Up to 100 tries of 20 ms each, about 2 s, let the closed sockets wind down. The predicate
  // stays false so that each round turns the loop for its full 20 ms.
  for (int attempt = 0; attempt < 100 && !again; ++attempt) {
    testing::run_until_real(
        ioc, [] { return false; }, std::chrono::milliseconds(20));  // sockets close
    auto l = run(tcp.listen(loopback(port)));
    if (l) again = *l;
  }
  ASSERT_TRUE(again) << "the port is still taken after the restart";
  auto next = dial(port);
  ASSERT_TRUE(next) << next.error().display();
  ASSERT_TRUE(run(again->accept()));
}

TEST_F(TcpTest, SocketsGiveUpOnUnacknowledgedBytesAtThePeerSilenceLimit) {
  RawServer server(ioc);
  auto peer = run(RawPeer::connect(server.port()));
  ASSERT_FALSE(configure_socket(peer.socket));
  tcp::no_delay nagle_off;
  peer.socket.get_option(nagle_off);
  EXPECT_TRUE(nagle_off.value());
  int ms = 0;
  socklen_t len = sizeof(ms);
  // Asked of the kernel directly, which returns the value in milliseconds, so the comparison also
  // catches a wrong unit.
  ASSERT_EQ(getsockopt(peer.socket.native_handle(), IPPROTO_TCP, TCP_USER_TIMEOUT, &ms, &len), 0);
  EXPECT_EQ(std::chrono::milliseconds(ms), transport::PEER_SILENCE_LIMIT);
}

TEST_F(TcpTest, AConnectionRefusedIsAnIoError) {
  std::uint16_t port = 0;
  {
    // The end of the scope closes the listening socket and leaves a port number that nobody
    // listens on.
    RawServer gone(ioc);
    port = gone.port();
  }
  auto c = dial(port);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind(), TransportError::Kind::Io);
  EXPECT_EQ(c.error().io_error(), boost::asio::error::connection_refused);
  EXPECT_EQ(c.error().display(), "io: Connection refused");
}

// No program the node starts may inherit a socket: the listener's, the
// dialled one and the accepted one are all close-on-exec.
TEST_F(TcpTest, EverySocketIsCloseOnExec) {
  auto listener = listen();
  ASSERT_TRUE(listener);
  auto dialed = dial(port_of(*listener));
  ASSERT_TRUE(dialed) << dialed.error().display();
  auto accepted = run(listener->accept());
  ASSERT_TRUE(accepted);
  const auto sockets = testing::held_sockets();
  EXPECT_GE(sockets.count, 3);
  // front() is evaluated only when the expectation fails, that is, when the list has an entry to
  // show.
  EXPECT_TRUE(sockets.inheritable.empty()) << sockets.inheritable.front();
}

// A socket's pipe, as the multiplexer reads and writes it: a read or write
// waiting on the socket ends aborted once its token fires (from another
// thread) or its task is aborted, and the socket goes on working after.
TEST_F(TcpTest, APipesWaitingReadOrWriteEndsWhenItsTokenFiresOrItsTaskIsAborted) {
  RawServer server(ioc);
  auto connection = raw_connection(server);
  ASSERT_TRUE(connection);
  auto& [dialled, peer] = *connection;
  // The socket moves into the pipe, so from here on only pipe and peer may be used.
  auto pipe = split_socket(std::move(dialled.socket));
  const auto aborted = [](const rt::IoResult<std::size_t>& r) {
    return !r && r.error() == boost::asio::error::operation_aborted;
  };

  // A read cancelled from another thread.
  rt::CancellationToken token;
  std::vector<std::uint8_t> buf(16);
  auto reading = rt::spawn(ioc.get_executor(), pipe.reader->read_some_cancellable(buf, token));
  // Runs the ready handlers until the read is waiting on the socket; otherwise the token could
  // fire before the read began, and only the early check would be exercised.
  ioc.poll();
  // After join the cancel call has returned, and what is left is the cancellation posted to the
  // loop, which run_until carries out.
  std::thread([&] { token.cancel(); }).join();
  ASSERT_TRUE(run_until([&] { return reading.is_finished(); }));
  auto read = run(reading.join());
  ASSERT_TRUE(read);
  EXPECT_TRUE(aborted(*read));
  // A fired token stops the next read before it starts.
  EXPECT_TRUE(aborted(run(pipe.reader->read_some_cancellable(buf, token))));

  // A read whose task is aborted.
  const rt::CancellationToken idle;
  auto abandoned = rt::spawn(ioc.get_executor(), pipe.reader->read_some_cancellable(buf, idle));
  ioc.poll();
  abandoned.abort();
  ASSERT_TRUE(run_until([&] { return abandoned.is_finished(); }));

  // The socket still reads what comes next.
  ASSERT_TRUE(run(peer.write({7, 8, 9})));
  // The read returns the 3 bytes that are there although 16 would fit; a cancellation left over
  // from the aborted reads would show up here as an error.
  auto n = run(pipe.reader->read_some_cancellable(buf, idle));
  ASSERT_TRUE(n);
  ASSERT_EQ(*n, 3u);
  EXPECT_EQ(buf[0], 7);

  // A write held up by a peer that reads nothing.
  rt::CancellationToken give_up;
  // 64 << 20 is 67,108,864 bytes, far more than the socket buffers are expected to take, so
  // write_all must come to a halt.
  const std::vector<std::uint8_t> lots(64u << 20, 0x42);
  auto writing = rt::spawn(ioc.get_executor(), rt::write_all(*pipe.writer, lots, give_up));
  // Still unfinished after 200 ms means that the writer is really held up before the token fires.
  ASSERT_FALSE(testing::run_until_real(
      ioc, [&] { return writing.is_finished(); }, std::chrono::milliseconds(200)));
  give_up.cancel();
  ASSERT_TRUE(run_until([&] { return writing.is_finished(); }));
  auto written = run(writing.join());
  ASSERT_TRUE(written);
  ASSERT_FALSE(*written);
  EXPECT_EQ(written->error(), boost::asio::error::operation_aborted);
}

// The DATA payloads of stream `id` in a multiplexer's frames, in order.
std::vector<std::uint8_t> data_of_stream(std::span<const std::uint8_t> frames, std::uint32_t id) {
  std::vector<std::uint8_t> data;
  const auto be32 = [](const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
  };
  for (std::size_t at = 0; at + mux::MUX_HEADER_LEN <= frames.size();) {
    const std::uint32_t len = be32(frames.data() + at + 5);
    if (at + mux::MUX_HEADER_LEN + len > frames.size()) break;
    const auto* payload = frames.data() + at + mux::MUX_HEADER_LEN;
    if (frames[at] == static_cast<std::uint8_t>(mux::FrameType::Data) && be32(frames.data() + at + 1) == id) {
      data.insert(data.end(), payload, payload + len);
    }
    at += mux::MUX_HEADER_LEN + len;
  }
  return data;
}

// A copied write on a socket's multiplexer goes out from its caller's buffer.
// Aborted while the peer reads nothing, it leaves its unsent bytes behind as
// a copy: the peer still gets what it wrote, whatever becomes of the buffer.
TEST_F(TcpTest, AnAbortedWriteOnASocketsMultiplexerSendsItsBytesNotWhatItsBufferHoldsLater) {
  RawServer server(ioc);
  auto connection = raw_connection(server);
  ASSERT_TRUE(connection);
  auto& [dialled, peer] = *connection;
  // Small socket buffers: a peer that reads nothing soon holds the writer up.
  dialled.socket.set_option(tcp::socket::send_buffer_size(4096));
  peer.socket.set_option(tcp::socket::receive_buffer_size(4096));
  // The multiplexer is started straight on the pipe with no preface exchange, so the peer's bytes
  // begin with a frame and data_of_stream can parse them from offset 0.
  auto conn = mux::start(ioc.get_executor(), split_socket(std::move(dialled.socket)), true, loopback(server.port()),
                         TransportKind::Tcp);
  auto stream = run(conn->open_stream());
  ASSERT_TRUE(stream);
  // 512 << 10 is 524,288 bytes, well above the two 4096-byte buffer sizes asked for above.
  const auto sent = pattern(512u << 10, 11);
  auto buffer = std::make_unique<std::vector<std::uint8_t>>(sent);
  auto writing = rt::spawn(ioc.get_executor(), rt::write_all(*stream->writer, std::span(*buffer)));
  ASSERT_FALSE(testing::run_until_real(
      ioc, [&] { return writing.is_finished(); }, std::chrono::milliseconds(200)));
  writing.abort();
  ASSERT_TRUE(run_until([&] { return writing.is_finished(); }));
  // The buffer changes and goes (under the sanitizer, a read of it would be reported).
  std::fill(buffer->begin(), buffer->end(), 0xEE);
  buffer.reset();

  // Only now does the peer begin to read, which lets the held-up bytes and then the close go out.
  auto reading = rt::spawn(ioc.get_executor(), peer.read_to_end());
  run(conn->close("done"));
  ASSERT_TRUE(run_until([&] { return reading.is_finished(); }));
  const auto frames = run(reading.join());
  ASSERT_TRUE(frames);
  const auto got = data_of_stream(*frames, stream->id);
  // At least the aborted write's first frame, and only what was written.
  ASSERT_GE(got.size(), mux::MAX_FRAME_PAYLOAD);
  // A full count would mean that the write had finished in spite of the abort, and the case would
  // have shown nothing.
  ASSERT_LT(got.size(), sent.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), sent.begin()));
}

TEST_F(TcpTest, DialAndAcceptGiveAMultiplexerOnEachSide) {
  auto listener = listen();
  ASSERT_TRUE(listener);
  auto dialed = dial(port_of(*listener));
  ASSERT_TRUE(dialed) << dialed.error().display();
  auto accepted = run(listener->accept());
  ASSERT_TRUE(accepted);
  auto& d = *dialed;
  auto& a = *accepted;
  EXPECT_EQ(d->kind(), TransportKind::Tcp);
  EXPECT_EQ(a->kind(), TransportKind::Tcp);
  // The dialer's remote is the address it dialled; the acceptor sees the dialer's own port, which
  // the system chose.
  EXPECT_EQ(d->remote_endpoint(), loopback(port_of(*listener)));
  const auto remote = a->remote_endpoint();
  EXPECT_EQ(remote.kind, TransportKind::Tcp);
  const auto* peer = remote.address.get_if<PeerAddress::Socket>();
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->addr.to_string(), fmt::format("127.0.0.1:{}", peer->addr.port()));
  EXPECT_NE(peer->addr.port(), port_of(*listener));

  // The dialer opens odd ids, the acceptor even ones; data flows both ways.
  auto out = run(d->open_stream());
  ASSERT_TRUE(out);
  EXPECT_EQ(out->id, 1u);
  auto in = run(a->accept_stream());
  ASSERT_TRUE(in);
  EXPECT_EQ(in->id, 1u);
  auto back = run(a->open_stream());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id, 2u);
  const auto hello = pattern(1000, 1);
  ASSERT_TRUE(run(rt::write_all(*out->writer, hello)));
  // Ends the stream's sending side, without which read_all would wait for more.
  ASSERT_TRUE(run(out->writer->shutdown()));
  EXPECT_EQ(run(read_all(*in->reader)), hello);

  run(d->close("bye"));
  // The reason given to close has to come out at both ends, at the peer's through the connection
  // itself.
  EXPECT_EQ(run(a->closed()), "bye");
  EXPECT_EQ(run(d->closed()), "bye");
}

TEST_F(TcpTest, ManyStreamsMoveTheirBytesIntactBothWays) {
  auto listener = listen();
  ASSERT_TRUE(listener);
  auto d = *dial(port_of(*listener));
  auto a = *run(listener->accept());
  d->mark_authenticated();
  a->mark_authenticated();
  constexpr int kStreams = 8;
  // 2 << 20 is 2,097,152 bytes for each stream and direction, so 8 streams carry 16,777,216 each
  // way.
  const std::size_t size = 2 << 20;
  std::vector<TransportStream> opened, accepted;
  for (int i = 0; i < kStreams; ++i) opened.push_back(*run(d->open_stream()));
  for (int i = 0; i < kStreams; ++i) accepted.push_back(*run(a->accept_stream()));
  int finished = 0;
  std::vector<std::vector<std::uint8_t>> to_a(kStreams), to_d(kStreams);
  // Takes its data by value, since the task outlives the loop pass that made it. The writer and
  // the counter are references to variables that last until the tasks have counted themselves in
  // finished.
  auto send = [](rt::AsyncWriter& w, std::vector<std::uint8_t> data, int& finished) -> rt::Task<void> {
    EXPECT_TRUE(co_await rt::write_all(w, data));
    EXPECT_TRUE(co_await w.shutdown());
    ++finished;
  };
  auto recv = [](rt::AsyncReader& r, std::vector<std::uint8_t>& out, int& finished) -> rt::Task<void> {
    out = co_await read_all(r);
    ++finished;
  };
  for (int i = 0; i < kStreams; ++i) {
    rt::spawn(ioc.get_executor(), send(*opened[i].writer, pattern(size, i), finished));
    // Seeds 0 to 7 go one way and 100 to 107 the other, so bytes that land on the wrong stream or
    // side give another hash.
    rt::spawn(ioc.get_executor(), send(*accepted[i].writer, pattern(size, 100 + i), finished));
    rt::spawn(ioc.get_executor(), recv(*accepted[i].reader, to_a[i], finished));
    rt::spawn(ioc.get_executor(), recv(*opened[i].reader, to_d[i], finished));
  }
  // Two senders and two receivers per stream make 4 * 8 = 32 tasks.
  ASSERT_TRUE(run_until([&] { return finished == 4 * kStreams; }));
  for (int i = 0; i < kStreams; ++i) {
    EXPECT_EQ(crypto::blake3_hash(to_a[i]), crypto::blake3_hash(pattern(size, i)));
    EXPECT_EQ(crypto::blake3_hash(to_d[i]), crypto::blake3_hash(pattern(size, 100 + i)));
  }
  // The expected totals are payload alone, 8 * 2,097,152, with no room for frame headers.
  EXPECT_EQ(d->stats().bytes_sent, kStreams * size);
  EXPECT_EQ(a->stats().bytes_received, kStreams * size);
  EXPECT_EQ(a->stats().streams_accepted, static_cast<std::uint64_t>(kStreams));
}

TEST_F(TcpTest, TheDialerRefusesABadPrefaceOrAnEarlyEnd) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> sent;
    std::string error;
  };
  // The second sends 10 bytes, of which the first 8 already settle the answer; the last two stop
  // short of 8 and end as an early EOF.
  const std::vector<Case> cases = {
      {"other digit", {'V', 'H', 'B', 'M', 'U', 'X', '2', '\n'}, "protocol violation: bad mux preface"},
      {"http", {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P'}, "protocol violation: bad mux preface"},
      {"five bytes", {'V', 'H', 'B', 'M', 'U'}, "io: early eof"},
      {"nothing", {}, "io: early eof"},
  };
  for (const auto& c : cases) {
    RawServer server(ioc);
    // The lambda captures nothing and gets what it needs as parameters: the closure is gone after
    // this statement, while its coroutine runs on and keeps only the parameters.
    auto serve = rt::spawn(ioc.get_executor(), [](RawServer& s, std::vector<std::uint8_t> sent) -> rt::Task<void> {
      auto peer = co_await s.accept();
      co_await peer.write(std::move(sent));
      // Ends the server's side, so the short cases fail at once and not at the preface's deadline.
      peer.socket.shutdown(tcp::socket::shutdown_send);
      co_await peer.read_to_end();  // our preface, then the end: the dialer closed its socket
    }(server, c.sent));
    auto r = dial(server.port());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().display(), c.error) << c.name;
    EXPECT_TRUE(run_until([&] { return serve.is_finished(); })) << c.name;
  }
}

TEST_F(TcpTest, ThePrefaceAndTheFirstFramesInOneSegmentLoseNothing) {
  auto listener = listen();
  ASSERT_TRUE(listener);
  auto peer = run(RawPeer::connect(port_of(*listener)));
  auto bytes = preface_bytes();
  std::vector<std::uint8_t> frames;
  // Open, data and end of stream 1, each built from payload, stream id and type; with the preface
  // in front they go out as one write.
  mux::encode_mux_frame(frames, {rt::Bytes(), 1, mux::FrameType::Open});
  mux::encode_mux_frame(frames, {rt::Bytes::copy_from(std::string_view("hello")), 1, mux::FrameType::Data});
  mux::encode_mux_frame(frames, {rt::Bytes(), 1, mux::FrameType::Fin});
  bytes.insert(bytes.end(), frames.begin(), frames.end());
  ASSERT_TRUE(run(peer.write(bytes)));
  auto conn = run(listener->accept());
  ASSERT_TRUE(conn);
  // Succeeds only if the listener left the bytes after the preface for the multiplexer.
  auto stream = run((*conn)->accept_stream());
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->id, 1u);
  EXPECT_EQ(run(read_all(*stream->reader)), (std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}));
  // The listener's own preface is still unread in the peer's socket, since the peer has only
  // written so far.
  EXPECT_EQ(run(peer.read_exactly(8)), preface_bytes());
}

// A connection closed while its peer is still sending: closing the socket
// with unread bytes would answer with a reset, and a peer that has not read
// our last frames yet would lose them to it.
TEST_F(TcpTest, ALocalCloseReachesAPeerThatIsStillSending) {
  auto listener = listen();
  ASSERT_TRUE(listener);
  auto peer = run(RawPeer::connect(port_of(*listener)));
  ASSERT_TRUE(run(peer.write(preface_bytes())));
  auto conn = run(listener->accept());
  ASSERT_TRUE(conn);

  // Shared by the two peer tasks: the reader sets it at the end of our stream, and the flooder
  // then stops.
  bool peer_done = false;
  boost::system::error_code read_end;
  std::vector<std::uint8_t> received;
  // The peer sends credit for a stream we never had, without pause, until
  // it has read our end of the stream.
  bool peer_write_failed = false;
  auto flooding = rt::spawn(ioc.get_executor(), [](RawPeer& p, bool& done, bool& failed) -> rt::Task<void> {
    std::vector<std::uint8_t> burst;
    // 2048 credit frames for stream 7 make one burst, so unread bytes are likely to be waiting
    // when our side closes.
    for (int i = 0; i < 2048; ++i) {
      mux::encode_mux_frame(burst, {rt::Bytes(std::vector<std::uint8_t>{0, 0, 0, 1}), 7, mux::FrameType::Window});
    }
    // Looked at between bursts, so a burst under way is finished first.
    while (!done) {
      // A failed write means that the connection was torn down under the sender, which is the
      // outcome this case rules out.
      if (!co_await p.write(burst)) {
        failed = true;
        co_return;
      }
    }
    boost::system::error_code ignored;
    // Ends the peer's sending side in turn, so that the closing end can read up to an EOF.
    p.socket.shutdown(tcp::socket::shutdown_send, ignored);
  }(peer, peer_done, peer_write_failed));
  auto stream = run((*conn)->open_stream());
  ASSERT_TRUE(stream);
  const std::string last = "last words";
  ASSERT_TRUE(run(rt::write_all(*stream->writer, codec::as_bytes(last))));
  run((*conn)->close("bye"));
  // The peer reads only a while later, when a reset would have come already.
  boost::asio::steady_timer later(ioc, std::chrono::milliseconds(200));
  run([](boost::asio::steady_timer& t) -> rt::Task<void> { co_await t.async_wait(kNoThrow); }(later));
  auto reading = rt::spawn(
      ioc.get_executor(),
      [](RawPeer& p, bool& done, std::vector<std::uint8_t>& got, boost::system::error_code& end) -> rt::Task<void> {
        std::array<std::uint8_t, 4096> buf{};
        for (;;) {
          auto [ec, n] = co_await p.socket.async_read_some(boost::asio::buffer(buf), kNoThrow);
          got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
          // The loop ends on an error and records which one: an orderly end gives eof, a reset
          // another code.
          if (ec) {
            end = ec;
            done = true;
            co_return;
          }
        }
      }(peer, peer_done, received, read_end));

  // Both must end: the reader on our close, then the flooder on the flag that the reader sets.
  ASSERT_TRUE(run_until([&] { return reading.is_finished() && flooding.is_finished(); }));

  EXPECT_FALSE(peer_write_failed) << "the connection was reset while the peer was sending";
  EXPECT_EQ(read_end, boost::asio::error::eof) << read_end.message();
  std::vector<std::uint8_t> close_frame;
  // The close frame is written on stream 0 and carries the reason as its payload.
  mux::encode_mux_frame(close_frame, {rt::Bytes::copy_from(std::string_view("bye")), 0, mux::FrameType::Close});
  ASSERT_GE(received.size(), close_frame.size());
  // The close frame has to be the last thing received, which shows that our end got its bytes out
  // before the socket went.
  EXPECT_TRUE(std::equal(close_frame.begin(), close_frame.end(), received.end() - close_frame.size()));
  const std::string text(received.begin(), received.end());
  EXPECT_NE(text.find(last), std::string::npos);
}

TEST_F(TcpTest, TheListenerClosesPipesWithABadPrefaceSilently) {
  auto listener = listen();
  ASSERT_TRUE(listener);
  // A full preface with a wrong digit, a part of one, and nothing.
  const std::vector<std::vector<std::uint8_t>> bad = {{'V', 'H', 'B', 'M', 'U', 'X', '0', '\n'}, {'V', 'H', 'B'}, {}};
  for (const auto& sent : bad) {
    auto peer = run(RawPeer::connect(port_of(*listener)));
    ASSERT_TRUE(run(peer.write(sent)));
    // The end of the stream is what lets the listener give up on the two short ones at once.
    peer.socket.shutdown(tcp::socket::shutdown_send);
    EXPECT_EQ(run(peer.read_to_end()), preface_bytes()) << "our preface, then the end of the pipe";
  }
  // Nothing of those reached the queue: the next accepted pipe is a good one.
  auto good = dial(port_of(*listener));
  ASSERT_TRUE(good);
  auto accepted = run(listener->accept());
  ASSERT_TRUE(accepted);
  auto out = *run((*good)->open_stream());
  // A stream opened on the dialled end turns up on the accepted one, which shows that the two
  // belong together.
  auto in = run((*accepted)->accept_stream());
  ASSERT_TRUE(in) << "the accepted connection is the dialled one";
}

TEST_F(TcpTest, APipeStillInItsPrefaceGivesWayToA65th) {
  auto listener = listen();
  ASSERT_TRUE(listener);
  const auto port = port_of(*listener);
  // 64 peers that never send their preface hold every admission permit
  // (from four addresses: one alone may hold only 16).
  static_assert(MAX_PENDING_INBOUND == 4 * MAX_PENDING_INBOUND_PER_ADDRESS);
  const std::array<std::string_view, 4> sources = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
  std::vector<RawPeer> stuck;
  for (std::size_t i = 0; i < MAX_PENDING_INBOUND; ++i) {
    stuck.push_back(run(RawPeer::connect(port, sources[i % 4])));
    // Waiting for the listener's preface proves each peer admitted before the next one connects,
    // and so makes stuck.front() the oldest.
    ASSERT_EQ(run(stuck.back().read_exactly(8)), preface_bytes()) << "admitted " << i;
  }
  // A fifth address is let in; the oldest silent pipe makes room for it.
  auto newcomer = run(RawPeer::connect(port, "127.0.0.5"));
  EXPECT_EQ(run(newcomer.read_exactly(8)), preface_bytes());
  EXPECT_TRUE(run(stuck.front().read_to_end()).empty()) << "the oldest is closed";
  // It finishes its preface and is delivered.
  ASSERT_TRUE(run(newcomer.write(preface_bytes())));
  auto accepted = run(listener->accept());
  ASSERT_TRUE(accepted);
  // An address that holds its 16 is still refused at once, without a byte.
  auto refused = run(RawPeer::connect(port, sources[1]));
  EXPECT_TRUE(run(refused.read_to_end()).empty()) << "closed without a byte exchanged";
  // The others are still in their preface.
  for (std::size_t i = 1; i < 4; ++i) {
    ASSERT_TRUE(run(stuck[i].write(preface_bytes())));
    ASSERT_TRUE(run(listener->accept())) << i;
  }
}

TEST_F(TcpTest, AFullQueueKeepsItsPipesAdmitted) {
  auto listener = listen();
  ASSERT_TRUE(listener);
  const auto port = port_of(*listener);
  // 64 connections fill the inbound queue, 64 more wait for room with their permits.
  std::vector<std::shared_ptr<Connection>> dialed;
  // 64 + 64 = 128 dials come from one address and all get through the preface. The case expects
  // more than 16 of them to hold a permit at once, so pipes waiting for queue room must not count
  // towards the address's limit.
  for (std::size_t i = 0; i < INBOUND_QUEUE_CAPACITY + MAX_PENDING_INBOUND; ++i) {
    auto c = dial(port);
    ASSERT_TRUE(c) << i << ": " << c.error().display();
    dialed.push_back(*c);
  }
  // The waiting pipes are past their preface, so none of them gives way as a silent one would, and
  // this peer is refused.
  auto refused = run(RawPeer::connect(port));
  EXPECT_TRUE(run(refused.read_to_end()).empty());
  // Taking one from the queue lets a waiting one in and frees its permit.
  ASSERT_TRUE(run(listener->accept()));
  bool admitted = false;
  std::vector<std::shared_ptr<Connection>> more;
  // The freed permit comes back in a later turn of the loop, so the dial is repeated until one
  // gets in, at most 200 times.
  for (int attempt = 0; attempt < 200 && !admitted; ++attempt) {
    auto c = dial(port);
    admitted = bool(c);
    // Kept so that the admitted connection is not dropped before the accepts below.
    if (c) more.push_back(*c);
  }
  EXPECT_TRUE(admitted);
  for (std::size_t i = 0; i < INBOUND_QUEUE_CAPACITY; ++i) ASSERT_TRUE(run(listener->accept())) << i;
}

TEST_F(TcpTest, CloseEndsAcceptsAndTheAcceptLoop) {
  auto listener = listen();
  ASSERT_TRUE(listener);
  const auto port = port_of(*listener);
  std::optional<transport::TransportResult<std::shared_ptr<Connection>>> waiting;
  // The listener goes in as a shared_ptr parameter, so the coroutine's own copy keeps it alive
  // while it waits.
  auto waiter = rt::spawn(ioc.get_executor(), [](std::shared_ptr<Listener> l, auto& out) -> rt::Task<void> {
    out.emplace(co_await l->accept());
  }(listener, waiting));
  auto second = rt::spawn(ioc.get_executor(), [](std::shared_ptr<Listener> l) -> rt::Task<void> {
    auto r = co_await l->accept();  // queued behind the first on the lock
    EXPECT_FALSE(r);
  }(listener));
  // Lets both tasks reach their wait inside accept, so that close has two waiters to end.
  ioc.poll();
  run(listener->close());
  ASSERT_TRUE(run_until([&] { return waiter.is_finished() && second.is_finished(); }));
  ASSERT_FALSE(*waiting);
  EXPECT_EQ(waiting->error().kind(), TransportError::Kind::Closed);
  EXPECT_EQ(waiting->error().display(), "connection closed: listener closed");
  // An accept that starts after the close gets the same answer as one that was waiting.
  auto later = run(listener->accept());
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().display(), "connection closed: listener closed");
  run(listener->close());  // again: nothing more happens

  // The listening socket goes with the accept loop.
  bool refused = false;
  // Until the loop has let go of the socket a dial may still connect or fail in another way; only
  // connection_refused shows that the port is no longer listened on.
  for (int attempt = 0; attempt < 200 && !refused; ++attempt) {
    auto c = dial(port);
    refused = !c && c.error().io_error() == boost::asio::error::connection_refused;
  }
  EXPECT_TRUE(refused);
}

TEST_F(TcpTest, WorksOverIpv6Loopback) {
  auto l = run(tcp.listen(tcp_endpoint("[::1]:0")));
  // A machine without IPv6 cannot bind ::1, so the case is skipped there and not failed.
  if (!l) GTEST_SKIP() << "no IPv6 loopback here: " << l.error().display();
  const auto local = (*l)->local_endpoint();
  EXPECT_EQ(to_string(local), fmt::format("tcp://[::1]:{}", port_of(**l)));
  auto d = run(tcp.connect(local, {}));
  ASSERT_TRUE(d) << d.error().display();
  auto a = run((*l)->accept());
  ASSERT_TRUE(a);
  // rfind from position 0 returns 0 only if the text begins with this prefix; the port after it is
  // the dialer's own.
  EXPECT_EQ(to_string((*a)->remote_endpoint()).rfind("tcp://[::1]:", 0), 0u);
}

// ---- deadlines and cancellation, under the test clock ----------------------------

struct TcpClockTest : TcpTest {
  rt::TestClock clock;
  rt::ScopedClock scoped{clock};
  static constexpr auto kGrace = std::chrono::milliseconds(250);
  template <class T>
  T run_virtual(rt::Task<T> t) {
    // Unlike run, this hands the clock to the driver, so a deadline of 10 s need not take 10 s to
    // pass.
    return testing::block_on(ioc, clock, std::move(t), kGrace);
  }
};

// A server whose accept queue is full: a further connect gets no answer at all.
struct UnansweringServer {
  // server must come before filler, whose initialiser asks it for its port. With a backlog of 0
  // Linux still holds one completed connection, which the filler takes up and nobody accepts.
  RawServer server;
  RawPeer filler;
  explicit UnansweringServer(TcpTest& t) : server(t.ioc, 0), filler(t.run(RawPeer::connect(server.port()))) {}
};

TEST_F(TcpClockTest, AConnectThatGetsNoAnswerTimesOutAfter10s) {
  UnansweringServer silent(*this);
  const auto start = clock.now();
  auto r = run_virtual(tcp.connect(loopback(silent.server.port()), {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), TransportError::Kind::TimedOut);
  EXPECT_EQ(r.error().display(), "operation timed out after 10s");
  // Exact equality is possible because the test clock moves only as the case drives it.
  EXPECT_EQ(clock.now() - start, std::chrono::seconds(10));
}

TEST_F(TcpClockTest, CancellingDuringTheConnectEndsTheDial) {
  UnansweringServer silent(*this);
  rt::CancellationToken cancel;
  const auto start = clock.now();
  // Fires at 2 s, well inside the 10 s connect limit, so the dial ends by the token and not by its
  // deadline. The callback holds a copy of the token that shares its state.
  auto timer = clock.schedule(ioc.get_executor(), start + std::chrono::seconds(2), [cancel] { cancel.cancel(); });
  auto r = run_virtual(tcp.connect(loopback(silent.server.port()), cancel));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "operation cancelled");
  EXPECT_EQ(clock.now() - start, std::chrono::seconds(2));
}

TEST_F(TcpClockTest, ASilentPeerTimesThePrefaceOutAfter15s) {
  RawServer server(ioc);
  // Accepts and sends nothing back. Its result is what the dialer sent, and it is ready only once
  // the dialer's socket has closed.
  auto serve = rt::spawn(ioc.get_executor(), [](RawServer& s) -> rt::Task<std::vector<std::uint8_t>> {
    auto peer = co_await s.accept();
    co_return co_await peer.read_to_end();
  }(server));
  const auto start = clock.now();
  auto r = run_virtual(tcp.connect(loopback(server.port()), {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "operation timed out after 15s");
  // The connect itself takes no test time, so the 15 s are the preface's alone.
  EXPECT_EQ(clock.now() - start, std::chrono::seconds(15));
  auto seen = run_virtual(serve.join());
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, preface_bytes()) << "our preface, then our socket closed";
}

TEST_F(TcpClockTest, CancellingDuringThePrefaceClosesTheSocket) {
  RawServer server(ioc);
  auto serve = rt::spawn(ioc.get_executor(), [](RawServer& s) -> rt::Task<std::vector<std::uint8_t>> {
    auto peer = co_await s.accept();
    co_return co_await peer.read_to_end();
  }(server));
  rt::CancellationToken cancel;
  const auto start = clock.now();
  // 3 s falls after the connect, which succeeds at once here, and before the preface's limit of 15
  // s.
  auto timer = clock.schedule(ioc.get_executor(), start + std::chrono::seconds(3), [cancel] { cancel.cancel(); });
  auto r = run_virtual(tcp.connect(loopback(server.port()), cancel));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), TransportError::Kind::Cancelled);
  EXPECT_EQ(clock.now() - start, std::chrono::seconds(3));
  // Finishes only if the cancelled dial gave up its socket.
  auto seen = run_virtual(serve.join());
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, preface_bytes());
}

// Silent sockets from one address hold only that address's 16 slots; each
// refusal and each preface that times out is logged, at most once a second
// with the count of lines held back.
TEST_F(TcpClockTest, OneAddressHoldsAtMost16PendingPipesAndFloodsLogOncePerSecond) {
  // Installed before the listener exists, so that its log lines are caught from the first one on.
  log::CaptureSink capture;
  auto listener = run_virtual(tcp.listen(loopback(0)));
  ASSERT_TRUE(listener);
  const auto port = port_of(**listener);
  std::vector<RawPeer> silent;
  for (std::size_t i = 0; i < MAX_PENDING_INBOUND_PER_ADDRESS; ++i) {
    silent.push_back(run_virtual(RawPeer::connect(port, "127.0.0.2")));
    ASSERT_EQ(run_virtual(silent.back().read_exactly(8)), preface_bytes()) << i;
  }
  const auto refusals = [&] { return capture.count("vhb_transport_tcp", "inbound tcp connection refused"); };
  for (int i = 0; i < 5; ++i) {
    auto refused = run_virtual(RawPeer::connect(port, "127.0.0.2"));
    EXPECT_TRUE(run_virtual(refused.read_to_end()).empty()) << i;
  }
  // Five refusals within the same second give one line; the other four are only counted.
  EXPECT_EQ(refusals(), 1u);
  const auto first = capture.find("vhb_transport_tcp", "inbound tcp connection refused");
  EXPECT_EQ(first->value("reason"), "too many pending connections from this address");
  EXPECT_EQ(first->value("suppressed"), "0");
  EXPECT_EQ(first->value("peer")->rfind("127.0.0.2:", 0), 0u);

  // Another address still gets in; one of the 16 that finishes its preface frees a slot.
  auto other = run_virtual(RawPeer::connect(port, "127.0.0.3"));
  EXPECT_EQ(run_virtual(other.read_exactly(8)), preface_bytes());
  // Leaves 15 silent pipes from this address, which next then brings back to 16.
  ASSERT_TRUE(run_virtual(silent.front().write(preface_bytes())));
  ASSERT_TRUE(run_virtual((*listener)->accept()));
  auto next = run_virtual(RawPeer::connect(port, "127.0.0.2"));
  EXPECT_EQ(run_virtual(next.read_exactly(8)), preface_bytes());

  clock.advance(std::chrono::seconds(1));
  // The sixth refusal falls into a new second, so it is logged and reports the 4 held back before
  // it.
  auto refused = run_virtual(RawPeer::connect(port, "127.0.0.2"));
  EXPECT_TRUE(run_virtual(refused.read_to_end()).empty());
  ASSERT_EQ(refusals(), 2u);
  EXPECT_EQ(capture.events().back().value("suppressed"), "4");

  // The pending ones time out together: one line for all of them.
  EXPECT_TRUE(run_virtual(next.read_to_end()).empty());
  EXPECT_EQ(capture.count("vhb_transport_tcp", "inbound tcp preface failed"), 1u);
  const auto failed = capture.find("vhb_transport_tcp", "inbound tcp preface failed");
  EXPECT_EQ(failed->value("error"), "operation timed out after 15s");
}

TEST_F(TcpClockTest, TheListenerDropsASilentPeerAfter15s) {
  auto listener = run_virtual(tcp.listen(loopback(0)));
  ASSERT_TRUE(listener);
  const auto start = clock.now();
  auto peer = run_virtual(RawPeer::connect(port_of(**listener)));
  // The listener sends its preface without waiting for the peer's, so the peer sees those 8 bytes
  // and then the end.
  EXPECT_EQ(run_virtual(peer.read_to_end()), preface_bytes());
  EXPECT_EQ(clock.now() - start, std::chrono::seconds(15));
}

}  // namespace
}  // namespace vhb::transport_tcp
