/*
 * Sets up connected QUIC pairs on loopback, moves known bytes across them, builds and recognises
 * raw packets, and relays datagrams under the tests' control. connect_pair listens first, puts the
 * relay in front if asked, and only then dials; round_trip then uses the pair. Failures are
 * recorded with EXPECT and come back as null pointers or empty vectors, so callers must check what
 * they get. The relay's loop and its UdpRelay share one State, through which the switches and
 * counters pass.
 */
#include "quic_test_support.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "rt/spawn.hpp"

namespace vhb::transport_quic::test {

namespace asio = boost::asio;

// An xorshift generator that keeps the low byte of each state. The + 1 matters for seed 0: a zero
// state would stay zero for ever. With seed 0, x goes 1, 0x2001, 0x2041, 0x40822041, so the first
// byte is 0x41. The same seed gives the same bytes, and a shorter pattern is a prefix of a longer
// one.
std::vector<std::uint8_t> pattern(std::uint64_t seed, std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    v[i] = static_cast<std::uint8_t>(x);
  }
  return v;
}

// The buffer size limits one read, not the total. On an error the bytes gathered so far are
// dropped and only the error is returned. The reader is held by reference and must outlive the
// task.
rt::Task<rt::IoResult<std::vector<std::uint8_t>>> read_to_end(rt::AsyncReader& r) {
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> buf(16384);
  for (;;) {
    auto n = co_await r.read_some(buf);
    if (!n) co_return n.error();
    if (*n == 0) co_return out;
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

// `data` is taken by value so that it lives in the coroutine's frame for the whole write, even
// when the task is spawned. A failed write returns without the shutdown.
rt::Task<rt::IoResult<void>> write_and_finish(rt::AsyncWriter& w, std::vector<std::uint8_t> data) {
  auto written = co_await rt::write_all(w, data);
  if (!written) co_return written;
  auto shut = co_await w.shutdown();
  co_return shut;
}

ConnectedPair connect_pair(Driver& driver, transport::Transport& client, transport::Transport& server,
                           Authenticated authenticated, Route route) {
  ConnectedPair p;
  auto l = driver.run(server.listen(loopback_any()));
  EXPECT_TRUE(l) << l.error().display();
  // The caller gets a pair of null pointers, which its check of dialer and acceptor catches.
  if (!l) return p;
  p.listener = *l;
  if (route == Route::through_relay)
    p.relay = std::make_unique<UdpRelay>(driver.ioc, socket_of(p.listener->local_endpoint()));
  const SocketAddress target = p.relay ? p.relay->address() : socket_of(p.listener->local_endpoint());
  auto both = driver.run(
      [](transport::Transport& c, transport::Listener& lis, SocketAddress to)
          -> rt::Task<std::pair<std::shared_ptr<transport::Connection>, std::shared_ptr<transport::Connection>>> {
        auto ex = co_await asio::this_coro::executor;
        // Started before the dial, so that the accepting side is already under way while connect
        // is awaited.
        auto accepting = rt::spawn(ex, lis.accept());
        rt::CancellationToken token;
        const auto where = quic_at(to);
        auto dialed = co_await c.connect(where, token);
        EXPECT_TRUE(dialed) << dialed.error().display();
        std::shared_ptr<transport::Connection> a, b;
        if (!dialed) co_return std::pair{a, b};
        a = *dialed;
        auto accepted = co_await accepting.join();
        // The outer result is the join's, the inner one the accept's; both must hold before the
        // connection is taken out.
        EXPECT_TRUE(accepted && *accepted);
        if (accepted && *accepted) b = **accepted;
        co_return std::pair{a, b};
      }(client, *p.listener, target));
  p.dialer = both.first;
  p.acceptor = both.second;
  if (authenticated == Authenticated::both && p.dialer && p.acceptor) {
    p.dialer->mark_authenticated();
    p.acceptor->mark_authenticated();
  }
  return p;
}

// The token is never cancelled, so the dial ends only by the transport's own success, failure or
// time-out.
transport::TransportResult<std::shared_ptr<transport::Connection>> dial(Driver& driver, transport::Transport& client,
                                                                        SocketAddress target) {
  return driver.run(
      [](transport::Transport& c,
         SocketAddress to) -> rt::Task<transport::TransportResult<std::shared_ptr<transport::Connection>>> {
        rt::CancellationToken token;
        const auto where = quic_at(to);
        auto r = co_await c.connect(where, token);
        co_return r;
      }(client, target));
}

std::vector<std::uint8_t> round_trip(Driver& driver, transport::Connection& a, transport::Connection& b,
                                     std::vector<std::uint8_t> out, std::vector<std::uint8_t> back) {
  return driver.run([](transport::Connection& a, transport::Connection& b, std::vector<std::uint8_t> out,
                       std::vector<std::uint8_t> back) -> rt::Task<std::vector<std::uint8_t>> {
    auto ex = co_await asio::this_coro::executor;
    auto s = co_await a.open_stream();
    EXPECT_TRUE(s) << s.error().display();
    if (!s) co_return std::vector<std::uint8_t>{};
    // Both directions run at once: neither side waits for the other to finish.
    auto sending = rt::spawn(ex, write_and_finish(*s->writer, out));
    auto replying = rt::spawn(ex, read_to_end(*s->reader));
    auto t = co_await b.accept_stream();
    EXPECT_TRUE(t) << t.error().display();
    if (!t) co_return std::vector<std::uint8_t>{};
    auto answering = rt::spawn(ex, write_and_finish(*t->writer, back));
    // Ends only once the sender has shut its side down, so it covers the finish as well as the
    // bytes.
    auto got = co_await read_to_end(*t->reader);
    EXPECT_TRUE(got && *got == out);
    auto sent = co_await sending.join();
    EXPECT_TRUE(sent && *sent);
    auto answered = co_await answering.join();
    EXPECT_TRUE(answered && *answered);
    auto reply = co_await replying.join();
    EXPECT_TRUE(reply && *reply);
    // An empty vector stands for failure, so a caller that compares with a non-empty pattern fails
    // too.
    if (!reply || !*reply) co_return std::vector<std::uint8_t>{};
    co_return std::move(**reply);
  }(a, b, std::move(out), std::move(back)));
}

// The mask ignores the low four bits: 0xf0 to 0xff pass, while the 0xc3 of garbage_initial gives
// 0xc0 and does not. The size check comes first and guards the indexing.
bool is_retry_packet(std::span<const std::uint8_t> datagram) {
  // Long header, fixed bit, packet type 3; then version 1.
  return datagram.size() > 5 && (datagram[0] & 0xf0) == 0xf0 && datagram[1] == 0 && datagram[2] == 0 &&
         datagram[3] == 0 && datagram[4] == 1;
}

std::vector<std::uint8_t> garbage_initial(std::uint64_t seed, std::span<const std::uint8_t> token) {
  constexpr std::size_t kDatagram = 1200;
  constexpr std::size_t kCidLength = 8;
  const auto noise = pattern(seed, kDatagram);
  std::vector<std::uint8_t> d;
  d.push_back(0xc3);  // long header, Initial, 4-byte packet number
  d.insert(d.end(), {0, 0, 0, 1});
  d.push_back(kCidLength);
  d.insert(d.end(), noise.begin(), noise.begin() + kCidLength);  // destination id
  d.push_back(kCidLength);
  d.insert(d.end(), noise.begin() + kCidLength, noise.begin() + 2 * kCidLength);  // source id
  d.push_back(static_cast<std::uint8_t>(token.size()));  // one-byte length: tokens under 64 bytes
  d.insert(d.end(), token.begin(), token.end());
  // Without a token, 24 bytes are written by now, so rest is 1200 - 24 - 2 = 1174, or 0x496. It
  // goes out as 0x44 0x96, where the 0x40 bit marks a two-byte length. The noise taken ends at 16
  // + 1174 = 1190, within its 1200 bytes.
  const std::size_t rest = kDatagram - d.size() - 2;  // packet number and payload
  d.push_back(static_cast<std::uint8_t>(0x40 | (rest >> 8)));
  d.push_back(static_cast<std::uint8_t>(rest & 0xff));
  d.insert(d.end(), noise.begin() + 2 * kCidLength, noise.begin() + 2 * kCidLength + static_cast<std::ptrdiff_t>(rest));
  return d;
}

// Owned jointly by the UdpRelay and its loop, so the loop can still wake and finish after the
// relay object is gone.
struct UdpRelay::State {
  State(asio::io_context& ioc, asio::ip::udp::endpoint srv) : socket(ioc), server(srv) {}
  asio::ip::udp::socket socket;
  asio::ip::udp::endpoint server;
  // Port 0 means that no client has sent anything yet, so there is nowhere to forward the server's
  // datagrams.
  asio::ip::udp::endpoint client;
  bool drop_from_server = false;
  bool only_retries = false;
  bool drop_all = false;
  std::size_t forwarded = 0;
  std::size_t retries_seen = 0;
};

namespace {

// Copies four address bytes, so it suits IPv4 addresses only.
asio::ip::udp::endpoint udp_of(const SocketAddress& a) {
  asio::ip::address_v4::bytes_type b{};
  std::copy_n(a.ip().begin(), 4, b.begin());
  return {asio::ip::address_v4(b), a.port()};
}

// One socket faces both sides, and the sender's address alone tells the direction. Takes the
// shared pointer by value to keep the state alive while a receive is pending.
rt::Task<void> relay_loop(std::shared_ptr<UdpRelay::State> s) {
  // Larger than any UDP payload, so no datagram is cut short.
  std::vector<std::uint8_t> buf(65536);
  for (;;) {
    asio::ip::udp::endpoint from;
    auto [ec, n] = co_await s->socket.async_receive_from(asio::buffer(buf), from, asio::as_tuple(asio::use_awaitable));
    // Closing the socket aborts a pending receive. The is_open check covers a receive that had
    // already completed when the close came.
    if (ec == asio::error::operation_aborted || !s->socket.is_open()) co_return;
    if (ec) continue;
    boost::system::error_code send_ec;
    if (from == s->server) {
      const bool retry = is_retry_packet(std::span(buf.data(), n));
      if (retry) ++s->retries_seen;
      const bool pass = !s->drop_from_server && (!s->only_retries || retry);
      if (pass && !s->drop_all && s->client.port() != 0) {
        // With send_ec a failed send does not throw and end the loop; it is like a datagram lost
        // on the way.
        s->socket.send_to(asio::buffer(buf.data(), n), s->client, 0, send_ec);
        ++s->forwarded;
      }
    } else {
      // Whoever sent last, other than the server, is the client; a second client would take over
      // the replies.
      s->client = from;
      if (!s->drop_all) {
        s->socket.send_to(asio::buffer(buf.data(), n), s->server, 0, send_ec);
        ++s->forwarded;
      }
    }
  }
}

}  // namespace

UdpRelay::UdpRelay(asio::io_context& ioc, SocketAddress server) : s_(std::make_shared<State>(ioc, udp_of(server))) {
  s_->socket.open(asio::ip::udp::v4());
  s_->socket.bind({asio::ip::address_v4::loopback(), 0});
  // Must follow open and bind: the loop returns at once if it finds the socket closed.
  rt::spawn(ioc.get_executor(), relay_loop(s_));
}

// Closing the socket is what ends the loop; the error_code form keeps the destructor from
// throwing.
UdpRelay::~UdpRelay() {
  boost::system::error_code ec;
  s_->socket.close(ec);
}

SocketAddress UdpRelay::address() const {
  return SocketAddress::v4({127, 0, 0, 1}, s_->socket.local_endpoint().port());
}
// The switches take effect from the next datagram the loop handles. They are plain fields without
// a lock, so change them on the thread that runs the io_context.
void UdpRelay::drop_from_server(bool on) { s_->drop_from_server = on; }
void UdpRelay::drop_all(bool on) { s_->drop_all = on; }
std::size_t UdpRelay::forwarded() const { return s_->forwarded; }
void UdpRelay::only_retries_from_server(bool on) { s_->only_retries = on; }
std::size_t UdpRelay::retries_seen() const { return s_->retries_seen; }

}  // namespace vhb::transport_quic::test
