// A QUIC connection's streams over loopback: numbering, statistics, data in
// both directions on many streams at once, flow control, and the limit of
// concurrent streams.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "quic_test_support.hpp"
#include "rt/sleep.hpp"
#include "rt/spawn.hpp"
#include "transport_quic/quic_transport.hpp"

namespace vhb::transport_quic::test {
namespace {

using transport::Connection;
using transport::TransportStream;

// Fixture for tests that run in real time: the driver gets no test clock. ioc_ is declared before
// driver_, which is built on it, and so is also destroyed after it. The transports are locals of
// each test and are gone before either.
class QuicConnectionTest : public ::testing::Test {
 protected:
  boost::asio::io_context ioc_;
  Driver driver_{ioc_};
};

TEST_F(QuicConnectionTest, ListenerOnPortZeroReportsTheChosenPort) {
  QuicTransport server;
  auto l = driver_.run(server.listen(loopback_any()));
  ASSERT_TRUE(l) << l.error().display();
  const auto local = (*l)->local_endpoint();
  EXPECT_EQ(local.kind, TransportKind::Quic);
  // Port 0 only asks the system to pick one; the listener has to report the port it got, or the
  // other tests would have no address to dial.
  EXPECT_NE(socket_of(local).port(), 0);
  EXPECT_EQ(socket_of(local).family(), SocketAddress::Family::V4);
}

TEST_F(QuicConnectionTest, DialAndAcceptSeeEachOther) {
  QuicTransport client, server;
  auto p = connect_pair(driver_, client, server);
  ASSERT_TRUE(p.dialer && p.acceptor);
  EXPECT_EQ(p.dialer->kind(), TransportKind::Quic);
  EXPECT_EQ(p.acceptor->kind(), TransportKind::Quic);
  EXPECT_EQ(p.dialer->remote_endpoint(), p.listener->local_endpoint());
  // The acceptor sees the port dials leave from, not the listening port.
  const auto client_at = client.client_endpoint_address();
  ASSERT_TRUE(client_at);
  const auto seen = p.acceptor->remote_endpoint();
  EXPECT_EQ(seen.kind, TransportKind::Quic);
  // Only the ports are compared: the dialing socket is bound to the unspecified address, so its
  // own address would not equal the loopback one the acceptor sees.
  EXPECT_EQ(socket_of(seen).port(), client_at->port());
  EXPECT_NE(socket_of(seen).port(), socket_of(p.listener->local_endpoint()).port());
  EXPECT_FALSE(p.dialer->is_closed());
  EXPECT_FALSE(p.acceptor->is_closed());
}

TEST_F(QuicConnectionTest, StreamNumbersCountFromZeroOnEachSide) {
  QuicTransport client, server;
  auto p = connect_pair(driver_, client, server);
  ASSERT_TRUE(p.dialer && p.acceptor);
  // The lambda captures nothing and takes what it needs as parameters, which live in the coroutine
  // frame. Captures would live in the lambda object instead, and a coroutine must not outlast
  // that.
  auto numbers = driver_.run([](Connection& a, Connection& b) -> rt::Task<std::vector<std::uint64_t>> {
    std::vector<std::uint64_t> ids;
    const std::array<Connection*, 4> openers{&a, &a, &b, &b};
    for (Connection* opener : openers) {
      Connection* other = opener == &a ? &b : &a;
      auto s = co_await opener->open_stream();
      // Leaving early returns a shorter list, which then fails the comparison at the end of the
      // test.
      if (!s) co_return ids;
      ids.push_back(s->id);
      // The peer learns of a stream with its first bytes.
      const std::vector<std::uint8_t> one{1};
      auto w = co_await rt::write_all(*s->writer, one);
      EXPECT_TRUE(w);
      auto t = co_await other->accept_stream();
      if (!t) co_return ids;
      ids.push_back(t->id);
    }
    co_return ids;
  }(*p.dialer, *p.acceptor));
  // Each open adds two numbers, the opener's and then the acceptor's. The second side starts at 0
  // again, so its count is independent of the first's. These are not QUIC's wire ids, which would
  // be 0 and 4 for the client's streams and 1 and 5 for the server's.
  EXPECT_EQ(numbers, (std::vector<std::uint64_t>{0, 0, 1, 1, 0, 0, 1, 1}));
}

TEST_F(QuicConnectionTest, StatsCountPayloadBytesAndStreams) {
  QuicTransport client, server;
  auto p = connect_pair(driver_, client, server);
  ASSERT_TRUE(p.dialer && p.acceptor);
  EXPECT_EQ(round_trip(driver_, *p.dialer, *p.acceptor, pattern(1, 5), pattern(2, 7)), pattern(2, 7));
  const auto d = p.dialer->stats();
  // The two sizes differ, so counters with their directions swapped would show. Exactly 5 and 7
  // also means that packet headers and handshake bytes are left out.
  EXPECT_EQ(d.bytes_sent, 5u);
  EXPECT_EQ(d.bytes_received, 7u);
  EXPECT_EQ(d.streams_opened, 1u);
  EXPECT_EQ(d.streams_accepted, 0u);
  EXPECT_TRUE(d.rtt.has_value());
  const auto a = p.acceptor->stats();
  EXPECT_EQ(a.bytes_sent, 7u);
  EXPECT_EQ(a.bytes_received, 5u);
  EXPECT_EQ(a.streams_opened, 0u);
  EXPECT_EQ(a.streams_accepted, 1u);
  EXPECT_TRUE(a.rtt.has_value());
}

// What an opener sends: its seed in 8 bytes, then the seed's pattern.
std::vector<std::uint8_t> tagged(std::uint64_t seed, std::size_t n) {
  std::vector<std::uint8_t> v(8);
  // Lowest byte first, as answer_stream reads it back: seed 258 (0x102) becomes 2, 1 and six
  // zeros.
  for (int i = 0; i < 8; ++i) v[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(seed >> (8 * i));
  auto body = pattern(seed, n);
  v.insert(v.end(), body.begin(), body.end());
  return v;
}

using SizeTable = std::map<std::uint64_t, std::size_t>;  // seed -> size of the answer

// One stream of the exchange: the opener sends, the other side checks and answers.
rt::Task<void> exchange_on_new_stream(Connection& opener, std::uint64_t seed, std::size_t out_size,
                                      std::size_t back_size, int* done) {
  auto s = co_await opener.open_stream();
  // Coroutines here use EXPECT followed by co_return, because the ASSERT macros contain a plain
  // return, which a coroutine may not have. The streamed error is evaluated only when the check
  // fails, so a good result is never asked for its error.
  EXPECT_TRUE(s) << s.error().display();
  if (!s) co_return;
  auto sent = co_await write_and_finish(*s->writer, tagged(seed, out_size));
  EXPECT_TRUE(sent);
  auto reply = co_await read_to_end(*s->reader);
  EXPECT_TRUE(reply);
  // The answer's pattern uses the seed plus 1000000, so a stream that merely echoed the request,
  // or carried another stream's answer, would not match.
  EXPECT_TRUE(reply && *reply == pattern(seed + 1000000, back_size)) << "stream of seed " << seed;
  // Reached only after the reply was read; a failed open leaves the count short, and the test's
  // wait for the full number is then not met.
  ++*done;
}

// Takes the stream by value so that the coroutine owns both halves; the accepting loop's variable
// is gone long before the answer is written. The table and the counter are only pointed to and
// must outlive the task.
rt::Task<void> answer_stream(TransportStream t, const SizeTable* answers, int* done) {
  auto got = co_await read_to_end(*t.reader);
  EXPECT_TRUE(got);
  // Fewer than 8 bytes cannot hold a seed, and the size minus 8 further down would wrap around.
  if (!got || got->size() < 8) co_return;
  std::uint64_t seed = 0;
  // Each byte is widened to 64 bits before the shift; as a plain int it could not be shifted by 32
  // or more.
  for (int i = 0; i < 8; ++i) seed |= std::uint64_t{(*got)[static_cast<std::size_t>(i)]} << (8 * i);
  auto it = answers->find(seed);
  EXPECT_NE(it, answers->end()) << "unknown seed " << seed;
  if (it == answers->end()) co_return;
  EXPECT_TRUE(*got == tagged(seed, got->size() - 8)) << "stream of seed " << seed;
  auto answered = co_await write_and_finish(*t.writer, pattern(seed + 1000000, it->second));
  EXPECT_TRUE(answered);
  ++*done;
}

rt::Task<void> answer_all(Connection& c, std::size_t count, const SizeTable* answers, int* done) {
  auto ex = co_await boost::asio::this_coro::executor;
  for (std::size_t i = 0; i < count; ++i) {
    auto t = co_await c.accept_stream();
    EXPECT_TRUE(t) << t.error().display();
    if (!t) co_return;
    // One task per stream, so a long answer does not keep the next stream from being accepted.
    rt::spawn(ex, answer_stream(std::move(*t), answers, done));
  }
}

TEST_F(QuicConnectionTest, ManyConcurrentStreamsCarryTheirOwnBytesBothWays) {
  QuicTransport client, server;
  auto p = connect_pair(driver_, client, server);
  ASSERT_TRUE(p.dialer && p.acceptor);
  constexpr std::size_t kPerSide = 48;
  // Sizes from a byte to about a megabyte, different on every stream and direction.
  auto size_of = [](std::uint64_t seed) -> std::size_t { return 1 + (seed * 7919u) % 1'000'003u % 700'000u; };
  SizeTable from_dialer, from_acceptor;
  for (std::uint64_t i = 0; i < kPerSide; ++i) {
    // The table holds the size of the answer, while the request's size comes from the seed itself.
    // For seed 100 the request body is size_of(100) = 91,901 bytes and the answer is size_of(5000)
    // = 594,884 bytes.
    from_dialer[100 + i] = size_of(5000 + i);
    from_acceptor[200 + i] = size_of(7000 + i);
  }
  int finished = 0;
  int answered = 0;
  const auto ex = ioc_.get_executor();
  // The tables are crossed: the acceptor answers the streams the dialer opens. Seeds 100 to 147
  // and 200 to 247 do not overlap, so a stream that surfaced on the wrong side would be reported
  // as an unknown seed.
  rt::spawn(ex, answer_all(*p.acceptor, kPerSide, &from_dialer, &answered));
  rt::spawn(ex, answer_all(*p.dialer, kPerSide, &from_acceptor, &answered));
  for (const auto& [seed, back] : from_dialer) {
    rt::spawn(ex, exchange_on_new_stream(*p.dialer, seed, size_of(seed), back, &finished));
  }
  for (const auto& [seed, back] : from_acceptor) {
    rt::spawn(ex, exchange_on_new_stream(*p.acceptor, seed, size_of(seed), back, &finished));
  }
  ASSERT_TRUE(driver_.until([&] { return finished == 2 * static_cast<int>(kPerSide); }));
  EXPECT_EQ(answered, 2 * static_cast<int>(kPerSide));
  // Both sides open 48 streams, and each counter must show only its own kind: 48 opened and 48
  // accepted, not 96 in either.
  EXPECT_EQ(p.dialer->stats().streams_opened, kPerSide);
  EXPECT_EQ(p.dialer->stats().streams_accepted, kPerSide);
}

TEST_F(QuicConnectionTest, SmallWindowsHoldTheWriterBackWithoutLosingBytes) {
  QuicOptions small;
  small.stream_receive_window = 64 * 1024;
  small.receive_window = 128 * 1024;
  small.send_window = 256 * 1024;
  QuicTransport client(small), server(small);
  auto p = connect_pair(driver_, client, server);
  ASSERT_TRUE(p.dialer && p.acceptor);
  // 3 MiB is 48 times the 64 KiB stream window, so the transfer completes only if the reader's
  // credit keeps coming back. The extra 17 bytes leave a tail that does not fill a window.
  const auto big = pattern(42, 3 * 1024 * 1024 + 17);
  EXPECT_EQ(round_trip(driver_, *p.dialer, *p.acceptor, big, pattern(43, 1024 * 1024)), pattern(43, 1024 * 1024));
}

TEST_F(QuicConnectionTest, AWriterHandsOverAboutWhatTheCongestionWindowCarriesNotTheWholeWindow) {
  QuicTransport client, server;
  auto p = connect_pair(driver_, client, server);
  ASSERT_TRUE(p.dialer && p.acceptor);
  // The peer's credit would let all of it go; a fresh connection's
  // congestion window is a few packets.
  const auto data = pattern(44, 8u << 20);
  auto first =
      driver_.run([](Connection& a, Connection& b, const std::vector<std::uint8_t>& data) -> rt::Task<std::size_t> {
        auto s = co_await a.open_stream();
        EXPECT_TRUE(s) << s.error().display();
        if (!s) co_return 0;
        // A single write_some, not write_all: the count it returns is what this test measures.
        auto n = co_await s->writer->write_some(data);
        EXPECT_TRUE(n);
        if (!n) co_return 0;
        auto ex = co_await boost::asio::this_coro::executor;
        // The rest goes out in its own task so that this coroutine can accept and read meanwhile.
        // It starts at byte n, where the first write stopped, and gets its own copy of those
        // bytes.
        auto rest = rt::spawn(
            ex, write_and_finish(
                    *s->writer, std::vector<std::uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(*n), data.end())));
        auto t = co_await b.accept_stream();
        EXPECT_TRUE(t) << t.error().display();
        if (!t) co_return 0;
        auto got = co_await read_to_end(*t->reader);
        EXPECT_TRUE(got && *got == data);
        // Joined before returning because the task writes through s->writer, which is destroyed
        // with s. The outer result is the task's, the inner one the write's.
        auto sent = co_await rest.join();
        EXPECT_TRUE(sent && *sent);
        co_return *n;
      }(*p.dialer, *p.acceptor, data));
  EXPECT_GT(first, 0u);
  EXPECT_LE(first, QuicOptions{}.least_send_queue);
}

TEST_F(QuicConnectionTest, TheOpenBeyondThePeersStreamLimitWaitsUntilAStreamEnds) {
  QuicTransport client, server;
  auto p = connect_pair(driver_, client, server);
  ASSERT_TRUE(p.dialer && p.acceptor);
  constexpr std::size_t kLimit = 256;
  // Both vectors keep the streams alive for the whole test; a stream whose halves were dropped
  // could end and make room too early.
  std::vector<TransportStream> mine;
  std::vector<TransportStream> theirs;
  // 256 streams, each announced by a byte, all taken by the peer.
  driver_.run([](Connection& a, Connection& b, std::vector<TransportStream>* mine,
                 std::vector<TransportStream>* theirs) -> rt::Task<void> {
    const std::vector<std::uint8_t> one{7};
    for (std::size_t i = 0; i < kLimit; ++i) {
      auto s = co_await a.open_stream();
      EXPECT_TRUE(s) << s.error().display();
      if (!s) co_return;
      auto w = co_await rt::write_all(*s->writer, one);
      EXPECT_TRUE(w);
      mine->push_back(std::move(*s));
    }
    for (std::size_t i = 0; i < kLimit; ++i) {
      auto t = co_await b.accept_stream();
      EXPECT_TRUE(t) << t.error().display();
      if (!t) co_return;
      theirs->push_back(std::move(*t));
    }
  }(*p.dialer, *p.acceptor, &mine, &theirs));
  // A co_return inside the coroutine does not end the test, so the sizes are checked here before
  // element 0 is used.
  ASSERT_EQ(mine.size(), kLimit);
  ASSERT_EQ(theirs.size(), kLimit);

  // Spawned, not run: this open is meant to stay pending, and waiting for it here would block the
  // test.
  auto extra = rt::spawn(ioc_.get_executor(), p.dialer->open_stream());
  // A full round trip on another connection stream later, the 257th still waits.
  auto answer =
      driver_.run([](TransportStream& theirs0, TransportStream& mine0) -> rt::Task<std::vector<std::uint8_t>> {
        std::vector<std::uint8_t> b(1);
        // This takes the 7 that announced the stream. The buffer is then reused for the reply, and
        // with both bytes consumed the later reads to the end find nothing left.
        auto r = co_await rt::read_exact(*theirs0.reader, b);
        EXPECT_TRUE(r);
        const std::vector<std::uint8_t> two{2};
        auto w = co_await rt::write_all(*theirs0.writer, two);
        EXPECT_TRUE(w);
        auto back = co_await rt::read_exact(*mine0.reader, b);
        EXPECT_TRUE(back);
        co_return b;
      }(theirs[0], mine[0]));
  EXPECT_EQ(answer, std::vector<std::uint8_t>{2});
  EXPECT_FALSE(extra.is_finished());

  // Stream 0 ends in both directions: the peer allows one more.
  driver_.run([](TransportStream& theirs0, TransportStream& mine0) -> rt::Task<void> {
    // A stream ends only when both directions have. Each side shuts down its writer and the other
    // reads up to that end.
    auto shut = co_await mine0.writer->shutdown();
    EXPECT_TRUE(shut);
    auto rest = co_await read_to_end(*theirs0.reader);
    EXPECT_TRUE(rest && rest->empty());
    auto shut2 = co_await theirs0.writer->shutdown();
    EXPECT_TRUE(shut2);
    auto end = co_await read_to_end(*mine0.reader);
    EXPECT_TRUE(end && end->empty());
  }(theirs[0], mine[0]));
  ASSERT_TRUE(driver_.until([&] { return extra.is_finished(); }));
  auto joined = driver_.run(extra.join());
  ASSERT_TRUE(joined && *joined);
  // Numbers count from 0, so the 257th stream is number 256.
  EXPECT_EQ((*joined)->id, kLimit);
}

// Our reader dropped while our writer lives: the peer is not stopped, so it
// goes on writing to its end and reads our reply. Once our writer is gone
// too, the peer is told to stop and its writes fail.
TEST_F(QuicConnectionTest, APeerIsStoppedOnlyOnceBothHalvesOfItsStreamAreGone) {
  QuicTransport client, server;
  auto p = connect_pair(driver_, client, server);
  ASSERT_TRUE(p.dialer && p.acceptor);
  // All fields start out false, so any early co_return in the coroutine makes the expectations at
  // the end fail.
  struct Seen {
    bool replies_read = false;
    bool writes_after_reader_dropped = false;
    bool stopped_after_both_dropped = false;
  };
  const auto seen = driver_.run([](Connection& a, Connection& b) -> rt::Task<Seen> {
    Seen seen;
    const std::vector<std::uint8_t> ask{1};
    const std::vector<std::uint8_t> reply{2};
    auto mine = co_await a.open_stream();
    if (!mine || !co_await rt::write_all(*mine->writer, ask)) co_return seen;
    auto theirs = co_await b.accept_stream();
    if (!theirs) co_return seen;
    theirs->reader.reset();
    std::uint8_t got = 0;
    bool writes_ok = true;
    bool replies_ok = true;
    // Each round trip lets a STOP_SENDING, had one been sent, reach the peer.
    for (int round = 0; round < 3; ++round) {
      // The && chains stop at the first failure, so one failed write or read keeps its flag false
      // through the remaining rounds.
      writes_ok = writes_ok && co_await rt::write_all(*mine->writer, ask);
      replies_ok = replies_ok && co_await rt::write_all(*theirs->writer, reply);
      replies_ok = replies_ok && co_await rt::read_exact(*mine->reader, std::span(&got, 1)) && got == 2;
    }
    seen.writes_after_reader_dropped = writes_ok;
    seen.replies_read = replies_ok;
    theirs->writer.reset();
    // Dropping the writer must look like an ordinary end: the three replies were already read, so
    // the rest is empty. An error here would leave before the last check.
    auto end = co_await read_to_end(*mine->reader);
    if (!end || !end->empty()) co_return seen;
    // A write can succeed locally before the peer's stop has arrived, so it is tried again, up to
    // 1000 times with a millisecond between, until one fails.
    for (int i = 0; i < 1000 && !seen.stopped_after_both_dropped; ++i) {
      seen.stopped_after_both_dropped = !co_await rt::write_all(*mine->writer, pattern(i, 1024));
      co_await rt::sleep_for(std::chrono::milliseconds(1));
    }
    co_return seen;
  }(*p.dialer, *p.acceptor));
  EXPECT_TRUE(seen.replies_read);
  EXPECT_TRUE(seen.writes_after_reader_dropped);
  EXPECT_TRUE(seen.stopped_after_both_dropped);
}

}  // namespace
}  // namespace vhb::transport_quic::test
