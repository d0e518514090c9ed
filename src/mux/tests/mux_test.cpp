#include "mux/mux.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <random>

#include "crypto/blake3.hpp"
#include "log/capture.hpp"
#include "mux/inbound_buffer.hpp"
#include "mux/mux_frame.hpp"
#include "rt/clock.hpp"
#include "rt/pipe.hpp"
#include "rt/spawn.hpp"
#include "testing/drive.hpp"
#include "testing/read_all.hpp"

namespace vhb::mux {
namespace {

using transport::Connection;
using transport::PeerAddress;
using transport::PeerEndpoint;
using transport::TransportKind;

PeerEndpoint memory_endpoint(std::string name) { return {TransportKind::Memory, PeerAddress::memory(std::move(name))}; }

struct MuxTest : ::testing::Test {
  boost::asio::io_context ioc;
  template <class T>
  T run(rt::Task<T> t) {
    return testing::block_on_real(ioc, std::move(t));
  }
  bool run_until(const std::function<bool()>& done) { return testing::run_until_real(ioc, done); }

  // A dialing and an accepting multiplexer joined by an in-memory pipe, both
  // past the session handshake unless told otherwise.
  std::pair<std::shared_ptr<Connection>, std::shared_ptr<Connection>> pair(bool authenticated = true) {
    auto [a, b] = rt::duplex_pipe(1 << 20);
    auto dialer = start(ioc.get_executor(), Pipe{std::move(a.reader), std::move(a.writer)}, true, memory_endpoint("b"),
                        TransportKind::Tcp);
    auto acceptor = start(ioc.get_executor(), Pipe{std::move(b.reader), std::move(b.writer)}, false,
                          memory_endpoint("a"), TransportKind::Usb);
    if (authenticated) {
      dialer->mark_authenticated();
      acceptor->mark_authenticated();
    }
    return {dialer, acceptor};
  }
};

std::vector<std::uint8_t> pattern(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> v(n);
  std::mt19937 g(seed);
  for (auto& b : v) b = static_cast<std::uint8_t>(g());
  return v;
}

using testing::read_all;

TEST_F(MuxTest, StreamIdsByParityAndDataBothWays) {
  auto [dialer, acceptor] = pair();
  EXPECT_EQ(dialer->kind(), TransportKind::Tcp);
  EXPECT_EQ(acceptor->kind(), TransportKind::Usb);
  const auto fresh = dialer->stats();
  EXPECT_EQ(fresh.bytes_sent + fresh.streams_opened + fresh.streams_accepted, 0u);
  EXPECT_FALSE(fresh.rtt);

  struct Side {
    std::vector<transport::TransportStream> opened, accepted;
  } d, a;
  for (int i = 0; i < 3; ++i) {
    d.opened.push_back(*run(dialer->open_stream()));
    a.opened.push_back(*run(acceptor->open_stream()));
  }
  for (int i = 0; i < 3; ++i) {
    a.accepted.push_back(*run(acceptor->accept_stream()));
    d.accepted.push_back(*run(dialer->accept_stream()));
  }
  EXPECT_EQ(d.opened[0].id, 1u);
  EXPECT_EQ(d.opened[1].id, 3u);
  EXPECT_EQ(d.opened[2].id, 5u);
  EXPECT_EQ(a.opened[2].id, 6u);
  EXPECT_EQ(a.accepted[1].id, 3u);
  EXPECT_EQ(d.accepted[0].id, 2u);

  // 3 MiB each way on every stream: enough to grow the windows to their largest.
  const std::size_t size = 3 << 20;
  int finished = 0;
  auto send = [](rt::AsyncWriter& w, std::vector<std::uint8_t> data, int& finished) -> rt::Task<void> {
    EXPECT_TRUE(co_await rt::write_all(w, data));
    EXPECT_TRUE(co_await w.shutdown());
    ++finished;
  };
  // The dialer's own streams send bytes the multiplexer keeps by reference.
  auto send_shared = [](rt::AsyncWriter& w, std::vector<std::uint8_t> data, int& finished) -> rt::Task<void> {
    auto rest = rt::Bytes(std::move(data));
    while (rest.size() != 0) {
      auto n = co_await w.write_some_shared(rest);
      EXPECT_TRUE(n && *n > 0);
      if (!n || *n == 0) break;
      rest = rest.slice(*n, rest.size() - *n);
    }
    EXPECT_TRUE(co_await w.shutdown());
    ++finished;
  };
  std::vector<std::vector<std::uint8_t>> got(12);
  auto recv = [](rt::AsyncReader& r, std::vector<std::uint8_t>& out, int& finished) -> rt::Task<void> {
    out = co_await read_all(r);
    ++finished;
  };
  for (int i = 0; i < 3; ++i) {
    rt::spawn(ioc.get_executor(), send_shared(*d.opened[i].writer, pattern(size, i), finished));
    rt::spawn(ioc.get_executor(), recv(*a.accepted[i].reader, got[i], finished));
    rt::spawn(ioc.get_executor(), send(*a.opened[i].writer, pattern(size, 10 + i), finished));
    rt::spawn(ioc.get_executor(), recv(*d.accepted[i].reader, got[3 + i], finished));
    rt::spawn(ioc.get_executor(), send(*a.accepted[i].writer, pattern(size, 20 + i), finished));
    rt::spawn(ioc.get_executor(), recv(*d.opened[i].reader, got[6 + i], finished));
    rt::spawn(ioc.get_executor(), send(*d.accepted[i].writer, pattern(size, 30 + i), finished));
    rt::spawn(ioc.get_executor(), recv(*a.opened[i].reader, got[9 + i], finished));
  }
  ASSERT_TRUE(run_until([&] { return finished == 24; }));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(crypto::blake3_hash(got[i]), crypto::blake3_hash(pattern(size, i)));
    EXPECT_EQ(crypto::blake3_hash(got[3 + i]), crypto::blake3_hash(pattern(size, 10 + i)));
    EXPECT_EQ(crypto::blake3_hash(got[6 + i]), crypto::blake3_hash(pattern(size, 20 + i)));
    EXPECT_EQ(crypto::blake3_hash(got[9 + i]), crypto::blake3_hash(pattern(size, 30 + i)));
  }
  const auto s = dialer->stats();
  EXPECT_EQ(s.streams_opened, 3u);
  EXPECT_EQ(s.streams_accepted, 3u);
  EXPECT_EQ(s.bytes_sent, 6u * size);
  EXPECT_EQ(s.bytes_received, 6u * size);
}

TEST_F(MuxTest, HalfCloseKeepsTheOtherDirection) {
  auto [dialer, acceptor] = pair();
  auto out = *run(dialer->open_stream());
  auto in = *run(acceptor->accept_stream());
  const std::uint8_t hello[] = {'h', 'i'};
  ASSERT_TRUE(run(rt::write_all(*out.writer, hello)));
  ASSERT_TRUE(run(out.writer->shutdown()));
  EXPECT_EQ(run(read_all(*in.reader)), (std::vector<std::uint8_t>{'h', 'i'}));
  const std::uint8_t back[] = {'o', 'k'};
  ASSERT_TRUE(run(rt::write_all(*in.writer, back)));
  std::uint8_t two[2];
  ASSERT_TRUE(run(rt::read_exact(*out.reader, two)));
  EXPECT_EQ(two[0], 'o');
}

TEST_F(MuxTest, CloseReachesThePeerWithItsReason) {
  log::CaptureSink capture;
  auto [dialer, acceptor] = pair();
  run(dialer->close("bye"));
  EXPECT_TRUE(dialer->is_closed());
  EXPECT_EQ(run(acceptor->closed()), "bye");
  EXPECT_EQ(run(dialer->closed()), "bye");
  auto ev = capture.find("vhb_mux", "mux connection ending");
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->value("reason"), std::optional<std::string>("bye"));
  EXPECT_EQ(capture.count("vhb_mux", "mux connection ending"), 1u) << "the closing side's reader ends quietly";
  auto open = run(acceptor->open_stream());
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().display(), "connection closed: bye");
  auto accept = run(acceptor->accept_stream());
  ASSERT_FALSE(accept);
  EXPECT_EQ(accept.error().display(), "connection closed: bye");
}

TEST_F(MuxTest, ALongCloseReasonIsCutOnACharacterBoundary) {
  auto [dialer, acceptor] = pair();
  std::string reason = "x";
  while (reason.size() < 20000) reason += "\xED\x95\x9C";  // a three-byte character
  run(dialer->close(reason));
  const auto got = run(acceptor->closed());
  EXPECT_LE(got.size(), MAX_FRAME_PAYLOAD);
  EXPECT_EQ(got.size(), 1 + (MAX_FRAME_PAYLOAD - 1) / 3 * 3);
  EXPECT_EQ(got, reason.substr(0, got.size()));
}

// The hostile side: raw frames written straight into the pipe.
struct RawPeer {
  rt::PipeEnd end;
  std::vector<std::uint8_t> bytes;
  RawPeer& frame(FrameType t, std::uint32_t id, std::vector<std::uint8_t> payload = {}) {
    encode_mux_frame(bytes, MuxFrame{rt::Bytes(std::move(payload)), id, t});
    return *this;
  }
  RawPeer& raw(std::vector<std::uint8_t> b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
};

std::vector<std::uint8_t> be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

TEST_F(MuxTest, ViolationsEndTheConnectionWithTheirReason) {
  struct Case {
    std::string name;
    bool dialer;  // the side under test
    std::function<void(RawPeer&)> script;
    bool keep_pipe_open;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"too large", false,
       [](RawPeer& p) {
         p.raw({0, 0, 0, 0, 1, 0, 0, 0x40, 0x01});
       },
       true, "frame too large: 16385"},
      {"largest accepted", false,
       [](RawPeer& p) { p.frame(FrameType::Open, 1).frame(FrameType::Data, 1, std::vector<std::uint8_t>(16384)); },
       false, "pipe closed"},
      {"own parity", false, [](RawPeer& p) { p.frame(FrameType::Open, 2); }, true, "invalid OPEN for stream 2"},
      {"odd id to the dialer", true, [](RawPeer& p) { p.frame(FrameType::Open, 7); }, true,
       "invalid OPEN for stream 7"},
      {"id 0 to the dialer is fine", true, [](RawPeer& p) { p.frame(FrameType::Open, 0); }, false, "pipe closed"},
      {"open twice", false, [](RawPeer& p) { p.frame(FrameType::Open, 1).frame(FrameType::Open, 1); }, true,
       "invalid OPEN for stream 1"},
      {"window exceeded", false,
       [](RawPeer& p) {
         p.frame(FrameType::Open, 3);
         for (int i = 0; i < 32; ++i) p.frame(FrameType::Data, 3, std::vector<std::uint8_t>(16384));
         p.frame(FrameType::Data, 3, {1});
       },
       true, "flow-control violation on stream 3"},
      {"window exactly used", false,
       [](RawPeer& p) {
         p.frame(FrameType::Open, 3).frame(FrameType::Data, 3, {});
         for (int i = 0; i < 32; ++i) p.frame(FrameType::Data, 3, std::vector<std::uint8_t>(16384));
       },
       false, "pipe closed"},
      {"bad window", false,
       [](RawPeer& p) {
         p.frame(FrameType::Window, 99, {0, 0, 1});
       },
       true, "bad WINDOW frame"},
      {"bad window on a live stream", false,
       [](RawPeer& p) {
         p.frame(FrameType::Open, 1).frame(FrameType::Window, 1, {0, 0, 0, 1, 0});
       },
       true, "bad WINDOW frame"},
      {"credit up to the ceiling", false,
       [](RawPeer& p) {
         p.frame(FrameType::Open, 1)
             .frame(FrameType::Window, 1, be32(0xFFFFFFFFu - 524288u))
             .frame(FrameType::Window, 1, be32(0));
       },
       false, "pipe closed"},
      {"credit overflow", false,
       [](RawPeer& p) { p.frame(FrameType::Open, 1).frame(FrameType::Window, 1, be32(0xFFFFFFFFu - 524287u)); }, true,
       "flow-control credit overflow on stream 1"},
      {"unknown type", false,
       [](RawPeer& p) {
         p.raw({6, 0, 0, 0, 1, 0, 0, 0, 0});
       },
       true, "unknown frame type 6"},
      {"empty close", false, [](RawPeer& p) { p.frame(FrameType::Close, 0); }, true, ""},
      {"invalid utf-8 close", false,
       [](RawPeer& p) {
         p.frame(FrameType::Close, 0, {'a', 0xFF, 'b'});
       },
       true,
       "a\xEF\xBF\xBD"
       "b"},
      {"mid-frame", false,
       [](RawPeer& p) {
         p.raw({0, 0, 0, 0});
       },
       false, "pipe closed mid-frame"},
      {"frames for unknown ids are dropped", false,
       [](RawPeer& p) {
         p.frame(FrameType::Data, 41, {1, 2})
             .frame(FrameType::Fin, 41)
             .frame(FrameType::Reset, 41)
             .frame(FrameType::Window, 41, be32(5));
       },
       false, "pipe closed"},
  };
  for (const auto& c : cases) {
    auto [mine, theirs] = rt::duplex_pipe(8 << 20);
    auto conn = start(ioc.get_executor(), Pipe{std::move(mine.reader), std::move(mine.writer)}, c.dialer,
                      memory_endpoint("peer"), TransportKind::Tcp);
    RawPeer peer{std::move(theirs), {}};
    c.script(peer);
    ASSERT_TRUE(run(rt::write_all(*peer.end.writer, peer.bytes))) << c.name;
    if (!c.keep_pipe_open) peer.end.writer.reset();
    // Accept streams as they come so that the accept queue never refuses.
    auto holder = rt::spawn(ioc.get_executor(), [](std::shared_ptr<Connection> conn) -> rt::Task<void> {
      std::vector<transport::TransportStream> kept;
      for (;;) {
        auto s = co_await conn->accept_stream();
        if (!s) co_return;
        kept.push_back(std::move(*s));
      }
    }(conn));
    EXPECT_EQ(run(conn->closed()), c.reason) << c.name;
    ASSERT_TRUE(run_until([&] { return holder.is_finished(); })) << c.name;
  }
}

TEST_F(MuxTest, AFullAcceptQueueRefusesWithReset) {
  auto [mine, theirs] = rt::duplex_pipe(8 << 20);
  auto conn = start(ioc.get_executor(), Pipe{std::move(mine.reader), std::move(mine.writer)}, false,
                    memory_endpoint("peer"), TransportKind::Tcp);
  RawPeer peer{std::move(theirs), {}};
  for (std::uint32_t i = 0; i < 65; ++i) peer.frame(FrameType::Open, 2 * i + 1);
  ASSERT_TRUE(run(rt::write_all(*peer.end.writer, peer.bytes)));
  ASSERT_TRUE(run_until([&] { return conn->stats().streams_accepted == 65; }));
  // The 65th stream is answered with RESET.
  std::vector<std::uint8_t> header(MUX_HEADER_LEN);
  ASSERT_TRUE(run(rt::read_exact(*peer.end.reader, header)));
  EXPECT_EQ(header[0], static_cast<std::uint8_t>(FrameType::Reset));
  EXPECT_EQ(header[4], 129);
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(run(conn->accept_stream()));
  EXPECT_FALSE(conn->is_closed());
}

TEST_F(MuxTest, TooManyStreamsEndsTheConnection) {
  auto [mine, theirs] = rt::duplex_pipe(8 << 20);
  auto conn = start(ioc.get_executor(), Pipe{std::move(mine.reader), std::move(mine.writer)}, false,
                    memory_endpoint("peer"), TransportKind::Tcp);
  std::vector<transport::TransportStream> kept;
  for (int i = 0; i < 24; ++i) kept.push_back(*run(conn->open_stream()));
  std::size_t accepted = 0;
  auto holder = rt::spawn(ioc.get_executor(), [](std::shared_ptr<Connection> conn, std::size_t& n) -> rt::Task<void> {
    std::vector<transport::TransportStream> kept;
    for (;;) {
      auto s = co_await conn->accept_stream();
      if (!s) co_return;
      kept.push_back(std::move(*s));
      ++n;
    }
  }(conn, accepted));
  // Own and peer's streams together fill the table: 24 + 1000.
  std::uint32_t next = 1;
  for (int batch = 0; batch < 20; ++batch) {
    RawPeer peer{{nullptr, std::move(theirs.writer)}, {}};
    for (int i = 0; i < 50; ++i, next += 2) peer.frame(FrameType::Open, next);
    ASSERT_TRUE(run(rt::write_all(*peer.end.writer, peer.bytes)));
    theirs.writer = std::move(peer.end.writer);
    ASSERT_TRUE(run_until([&] { return accepted == static_cast<std::size_t>(50 * (batch + 1)); }));
  }
  RawPeer last{{nullptr, std::move(theirs.writer)}, {}};
  last.frame(FrameType::Open, next);
  ASSERT_TRUE(run(rt::write_all(*last.end.writer, last.bytes)));
  EXPECT_EQ(run(conn->closed()), "too many streams");
  auto opened = run(conn->open_stream());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().display(), "connection closed: too many streams");
  ASSERT_TRUE(run_until([&] { return holder.is_finished(); }));
}

// A pipe whose second write fails after taking part of the batch.
class FailingWriter final : public rt::AsyncWriter {
 public:
  explicit FailingWriter(std::vector<std::uint8_t>& sink) : sink_(sink) {}
  rt::Task<rt::IoResult<std::size_t>> write_some(std::span<const std::uint8_t> buf) override {
    if (++calls_ >= 2) {
      if (calls_ == 2 && buf.size() > 3) {
        sink_.insert(sink_.end(), buf.begin(), buf.begin() + 3);
        co_return std::size_t{3};
      }
      co_return boost::system::error_code(boost::asio::error::broken_pipe);
    }
    sink_.insert(sink_.end(), buf.begin(), buf.end());
    co_return buf.size();
  }
  rt::Task<rt::IoResult<void>> flush() override { co_return rt::IoResult<void>(); }
  rt::Task<rt::IoResult<void>> shutdown() override { co_return rt::IoResult<void>(); }

 private:
  std::vector<std::uint8_t>& sink_;
  int calls_ = 0;
};

TEST_F(MuxTest, AFailedWriteEndsTheConnectionAndIsNeverRepeated) {
  std::vector<std::uint8_t> wire;
  auto [mine, theirs] = rt::duplex_pipe(1 << 16);
  auto conn = start(ioc.get_executor(), Pipe{std::move(mine.reader), std::make_unique<FailingWriter>(wire)}, true,
                    memory_endpoint("peer"), TransportKind::Tcp);
  auto s1 = run(conn->open_stream());  // first batch: written whole
  ASSERT_TRUE(s1);
  ASSERT_TRUE(run_until([&] { return wire.size() == 9; }));
  auto s2 = run(conn->open_stream());  // second batch: 3 bytes, then the failure
  ASSERT_TRUE(run_until([&] { return conn->is_closed(); }));
  EXPECT_EQ(wire.size(), 12u) << "nothing of the failed batch is sent again";
  const auto reason = run(conn->closed());
  EXPECT_FALSE(reason.empty());
  EXPECT_NE(reason, "closed");
}

TEST_F(MuxTest, ResetStopsTheWriterAndReleasingTheLastHandleCloses) {
  auto [dialer, acceptor] = pair();
  auto out = *run(dialer->open_stream());
  auto in = *run(acceptor->accept_stream());
  in = transport::TransportStream();  // the peer releases its end: our next DATA is answered with RESET
  ASSERT_TRUE(run_until([&] {
    auto r = testing::block_on_real(ioc, out.writer->write_some(std::vector<std::uint8_t>(10, 1)));
    return !r;
  }));
  // Streams keep the multiplexer's state, not the connection: with the last
  // handle gone nobody can use it, so it closes.
  auto kept = *run(dialer->open_stream());
  dialer.reset();
  EXPECT_EQ(run(acceptor->closed()), "closed");
  EXPECT_FALSE(run(kept.writer->write_some(std::vector<std::uint8_t>(10, 1))));
}

// A peer that sends its last message and closes at once: the message is
// still read, then the end of the stream, whoever reads first.
TEST_F(MuxTest, WhatArrivedBeforeThePeersCloseStaysReadable) {
  auto [dialer, acceptor] = pair();
  auto out = *run(dialer->open_stream());
  auto in = *run(acceptor->accept_stream());
  const std::uint8_t last[] = {'n', 'o'};
  ASSERT_TRUE(run(rt::write_all(*in.writer, last)));
  run(acceptor->close("declined"));
  EXPECT_EQ(run(dialer->closed()), "declined");
  EXPECT_EQ(run(read_all(*out.reader)), (std::vector<std::uint8_t>{'n', 'o'}));
}

TEST_F(MuxTest, StreamsNobodyAcceptedDieWithTheConnection) {
  auto [mine, theirs] = rt::duplex_pipe(1 << 16);
  auto conn = start(ioc.get_executor(), Pipe{std::move(mine.reader), std::move(mine.writer)}, false,
                    memory_endpoint("peer"), TransportKind::Tcp);
  RawPeer peer{std::move(theirs), {}};
  peer.frame(FrameType::Open, 1).frame(FrameType::Open, 3).frame(FrameType::Close, 0, {'b', 'y', 'e'});
  ASSERT_TRUE(run(rt::write_all(*peer.end.writer, peer.bytes)));
  EXPECT_EQ(run(conn->closed()), "bye");
  EXPECT_EQ(conn->stats().streams_accepted, 2u);
  // The two queued streams went with the connection (they held it alive, and
  // it held them): nothing is left to accept.
  auto accepted = run(conn->accept_stream());
  ASSERT_FALSE(accepted);
  EXPECT_EQ(accepted.error().display(), "connection closed: bye");
}

// The frames our side sent, as the raw peer reads them: type and id of each.
rt::Task<std::vector<std::pair<FrameType, std::uint32_t>>> read_frames_until(
    rt::AsyncReader& r, std::function<bool(const std::vector<std::pair<FrameType, std::uint32_t>>&)> done) {
  std::vector<std::pair<FrameType, std::uint32_t>> seen;
  std::vector<std::uint8_t> header(MUX_HEADER_LEN);
  while (!done(seen)) {
    if (!co_await rt::read_exact(r, header)) co_return seen;
    const std::uint32_t len = (std::uint32_t{header[5]} << 24) | (std::uint32_t{header[6]} << 16) |
                              (std::uint32_t{header[7]} << 8) | header[8];
    std::vector<std::uint8_t> payload(len);
    if (len > 0 && !co_await rt::read_exact(r, payload)) co_return seen;
    const std::uint32_t id = (std::uint32_t{header[1]} << 24) | (std::uint32_t{header[2]} << 16) |
                             (std::uint32_t{header[3]} << 8) | header[4];
    seen.emplace_back(static_cast<FrameType>(header[0]), id);
  }
  co_return seen;
}

std::size_t resets_in(const std::vector<std::pair<FrameType, std::uint32_t>>& frames) {
  return static_cast<std::size_t>(
      std::count_if(frames.begin(), frames.end(), [](const auto& f) { return f.first == FrameType::Reset; }));
}

// The frames of the raw peer's script, written now.
void send_script(MuxTest& t, RawPeer& peer) {
  ASSERT_TRUE(t.run(rt::write_all(*peer.end.writer, peer.bytes)));
  peer.bytes.clear();
}

// Ends the connection from the raw peer's side with "bye", after a WINDOW
// that overflows stream `id`'s credit: the connection ends with "bye" only
// when the stream has left the table (frames for unknown ids are ignored).
std::string probe_then_close(MuxTest& t, RawPeer& peer, Connection& conn, std::uint32_t id) {
  peer.frame(FrameType::Window, id, be32(0xFFFFFFFFu)).frame(FrameType::Close, 0, {'b', 'y', 'e'});
  send_script(t, peer);
  return t.run(conn.closed());
}

using Frames = std::vector<std::pair<FrameType, std::uint32_t>>;

// An authenticated connection whose other end is a raw peer.
struct RawConnection {
  std::shared_ptr<Connection> conn;
  RawPeer peer;
};
RawConnection raw_connection(MuxTest& t, bool dialer, std::size_t pipe_bytes) {
  auto [mine, theirs] = rt::duplex_pipe(pipe_bytes);
  auto conn = start(t.ioc.get_executor(), Pipe{std::move(mine.reader), std::move(mine.writer)}, dialer,
                    memory_endpoint("peer"), TransportKind::Tcp);
  conn->mark_authenticated();
  return RawConnection{std::move(conn), RawPeer{std::move(theirs), {}}};
}

// A reader dropped before the peer's end: the writer still sends its data
// and FIN, the peer's DATA is neither delivered nor answered, and its FIN
// ends the other direction, so the stream leaves the table.
TEST_F(MuxTest, AReleasedReaderLetsTheWriterFinishAndThePeersFinEndsTheStream) {
  auto [conn, peer] = raw_connection(*this, false, 1 << 20);
  peer.frame(FrameType::Open, 1);
  send_script(*this, peer);
  auto s = *run(conn->accept_stream());
  s.reader.reset();
  ASSERT_TRUE(run(rt::write_all(*s.writer, std::vector<std::uint8_t>{'a', 'b', 'c'})));
  peer.frame(FrameType::Data, 1, {'z', 'z'}).frame(FrameType::Fin, 1);
  send_script(*this, peer);
  ASSERT_TRUE(run(rt::write_all(*s.writer, std::vector<std::uint8_t>{'d', 'e', 'f'})));
  s.writer.reset();
  const auto frames = run(read_frames_until(
      *peer.end.reader, [](const Frames& f) { return !f.empty() && f.back().first == FrameType::Fin; }));
  EXPECT_EQ(frames, (Frames{{FrameType::Data, 1}, {FrameType::Data, 1}, {FrameType::Fin, 1}}));
  EXPECT_EQ(probe_then_close(*this, peer, *conn, 1), "bye") << "both directions ended: the stream is gone";
  EXPECT_EQ(run(read_frames_until(*peer.end.reader, [](const Frames&) { return false; })), Frames{});
}

// Both halves released: the data written goes out with FIN, and the peer's
// next DATA is answered with RESET (once), which takes the stream away.
TEST_F(MuxTest, DataForAFullyReleasedStreamIsAnsweredWithReset) {
  auto [conn, peer] = raw_connection(*this, false, 1 << 20);
  peer.frame(FrameType::Open, 1);
  send_script(*this, peer);
  auto s = *run(conn->accept_stream());
  ASSERT_TRUE(run(rt::write_all(*s.writer, std::vector<std::uint8_t>{'a', 'b', 'c'})));
  s = transport::TransportStream();
  const auto sent = run(read_frames_until(*peer.end.reader, [](const Frames& f) { return f.size() == 2; }));
  EXPECT_EQ(sent, (Frames{{FrameType::Data, 1}, {FrameType::Fin, 1}}));
  peer.frame(FrameType::Data, 1, {'x'}).frame(FrameType::Data, 1, {'y'});
  EXPECT_EQ(probe_then_close(*this, peer, *conn, 1), "bye");
  EXPECT_EQ(run(read_frames_until(*peer.end.reader, [](const Frames&) { return false; })),
            (Frames{{FrameType::Reset, 1}}));
}

// Both halves released while the peer has used up its window: no DATA of
// its can follow to be answered, so the RESET goes at once, behind our FIN,
// and the peer's writer is not left waiting for credit for good.
TEST_F(MuxTest, AFullyReleasedStreamWhosePeerIsOutOfWindowIsResetAtOnce) {
  auto [conn, peer] = raw_connection(*this, false, 2 << 20);
  peer.frame(FrameType::Open, 1);
  send_script(*this, peer);
  auto s = *run(conn->accept_stream());
  s.reader.reset();
  for (std::uint32_t sent = 0; sent < INITIAL_STREAM_WINDOW; sent += MAX_FRAME_PAYLOAD)
    peer.frame(FrameType::Data, 1, std::vector<std::uint8_t>(MAX_FRAME_PAYLOAD, 7));
  peer.frame(FrameType::Open, 3);
  send_script(*this, peer);
  auto behind = *run(conn->accept_stream());  // every DATA before it has been taken in
  s.writer.reset();
  run(conn->close("done"));
  EXPECT_EQ(run(read_frames_until(*peer.end.reader, [](const Frames&) { return false; })),
            (Frames{{FrameType::Fin, 1}, {FrameType::Reset, 1}, {FrameType::Close, 0}}));
}

// The peer's RESET while a write waits for credit: the reader gets what came
// before and then the end, the waiting and every later write fail, and no
// DATA or FIN of the stream follows on the wire.
TEST_F(MuxTest, APeersResetEndsTheStreamForReaderAndWriter) {
  auto [conn, peer] = raw_connection(*this, true, 8 << 20);
  auto s = *run(conn->open_stream());
  std::optional<rt::IoResult<void>> waiting;
  rt::spawn(ioc.get_executor(), [](rt::AsyncWriter& w, std::optional<rt::IoResult<void>>& out) -> rt::Task<void> {
    out.emplace(co_await rt::write_all(w, std::vector<std::uint8_t>(INITIAL_STREAM_WINDOW + 100, 1)));
  }(*s.writer, waiting));
  const std::size_t window_frames = INITIAL_STREAM_WINDOW / MAX_FRAME_PAYLOAD;
  const auto sent =
      run(read_frames_until(*peer.end.reader, [&](const Frames& f) { return f.size() == 1 + window_frames; }));
  ASSERT_EQ(sent.size(), 1 + window_frames);
  EXPECT_EQ(sent.front(), std::make_pair(FrameType::Open, std::uint32_t{1}));
  EXPECT_EQ(sent.back(), std::make_pair(FrameType::Data, std::uint32_t{1}));
  ASSERT_FALSE(waiting) << "the rest waits for credit";

  peer.frame(FrameType::Data, 1, {'a', 'b', 'c'}).frame(FrameType::Reset, 1);
  send_script(*this, peer);
  EXPECT_EQ(run(read_all(*s.reader)), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  ASSERT_TRUE(run_until([&] { return waiting.has_value(); }));
  EXPECT_FALSE(*waiting);
  EXPECT_FALSE(run(s.writer->write_some(std::vector<std::uint8_t>(10, 1))));
  (void)run(s.writer->shutdown());
  s = transport::TransportStream();
  run(conn->close("done"));
  EXPECT_EQ(run(read_frames_until(*peer.end.reader, [](const Frames&) { return false; })),
            (Frames{{FrameType::Close, 0}}));
}

// A peer that has not authenticated floods every stream it can, in the
// frames that cost us most (one byte of DATA each). What the connection
// holds stays within about 1 MiB beyond an idle one; streams other than the
// session's own are reset when they send (on the dialing side, once they
// hold more than a small allowance together); all of it goes with the connection.
TEST_F(MuxTest, AnUnauthenticatedPeerMakesUsHoldOnlyWhatTheSessionsStreamNeeds) {
  struct Case {
    std::string name;
    bool dialer;                  // the side under test
    std::uint32_t first_peer_id;  // the peer's first stream
    std::size_t bytes_per_stream;
    std::size_t kept_streams;  // peer streams after the first that keep their data
  };
  const std::vector<Case> cases = {
      {"accepting side", false, 1, 1, 0},
      // 16 streams of 16 KiB fit in the allowance (a read buffer's worth, 256 KiB), with overheads.
      {"dialing side", true, 2, MAX_FRAME_PAYLOAD, 16},
  };
  constexpr std::size_t kFloodStreams = 64;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [mine, theirs] = rt::duplex_pipe(16 << 20);
    auto conn = start(ioc.get_executor(), Pipe{std::move(mine.reader), std::move(mine.writer)}, c.dialer,
                      memory_endpoint("peer"), TransportKind::Tcp);
    ioc.poll();
    const auto idle = conn->stats().held_bytes;
    EXPECT_GT(idle, 0u) << "the read and write buffers";

    // The session's stream (the dialer's own first one, or the peer's first),
    // filled to its window with one-byte frames.
    RawPeer peer{std::move(theirs), {}};
    std::optional<transport::TransportStream> session_stream;
    std::uint32_t session_id = 1;
    if (c.dialer) {
      session_stream = *run(conn->open_stream());
    } else {
      peer.frame(FrameType::Open, 1);
    }
    for (std::uint32_t i = 0; i < INITIAL_STREAM_WINDOW; ++i) peer.frame(FrameType::Data, session_id, {'s'});
    // Then many more streams, each sending.
    const std::uint32_t first_flood = c.dialer ? c.first_peer_id : c.first_peer_id + 2;
    for (std::uint32_t i = 0; i < kFloodStreams; ++i) {
      const std::uint32_t id = first_flood + 2 * i;
      peer.frame(FrameType::Open, id);
      if (c.bytes_per_stream == 1) {
        peer.frame(FrameType::Data, id, {'x'});
      } else {
        peer.frame(FrameType::Data, id, std::vector<std::uint8_t>(c.bytes_per_stream, 'x'));
      }
    }
    ASSERT_TRUE(run(rt::write_all(*peer.end.writer, peer.bytes)));
    const std::size_t expected_resets = kFloodStreams - c.kept_streams;
    auto frames =
        run(read_frames_until(*peer.end.reader, [&](const auto& f) { return resets_in(f) >= expected_resets; }));
    EXPECT_EQ(resets_in(frames), expected_resets);
    EXPECT_FALSE(conn->is_closed());
    const auto flooded = conn->stats().held_bytes;
    EXPECT_LE(flooded - idle, std::size_t{1} << 20) << flooded;
    EXPECT_GE(flooded - idle, INITIAL_STREAM_WINDOW) << "the session's stream keeps all it was sent";

    // The session's stream has every byte.
    if (!session_stream) session_stream = *run(conn->accept_stream());
    std::vector<std::uint8_t> got(INITIAL_STREAM_WINDOW);
    ASSERT_TRUE(run(rt::read_exact(*session_stream->reader, got)));
    EXPECT_EQ(std::count(got.begin(), got.end(), 's'), static_cast<std::ptrdiff_t>(INITIAL_STREAM_WINDOW));

    // The peer leaves: everything goes once our last handles do.
    peer.end.writer.reset();
    EXPECT_EQ(run(conn->closed()), "pipe closed");
    session_stream.reset();
    EXPECT_TRUE(run_until([&] { return conn->stats().held_bytes == 0; })) << conn->stats().held_bytes;
  }
}

// A pipe writer that gathers, and takes only a few bytes of the buffers per call.
class TrickleGatherWriter final : public rt::AsyncWriter, public GatherWriter {
 public:
  explicit TrickleGatherWriter(std::unique_ptr<rt::AsyncWriter> inner) : inner_(std::move(inner)) {}
  rt::Task<rt::IoResult<std::size_t>> write_some_gather(std::span<const std::span<const std::uint8_t>> buffers,
                                                        const rt::CancellationToken& token) override {
    ++gathered;
    // Flatten a varying prefix (crossing buffer ends) and write it.
    std::vector<std::uint8_t> flat;
    const std::size_t limit = 1 + (gathered * 7919) % 40000;
    for (const auto& b : buffers) {
      const std::size_t n = std::min(b.size(), limit - flat.size());
      flat.insert(flat.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
      if (flat.size() == limit) break;
    }
    const std::span<const std::uint8_t> part(flat);
    auto written = co_await rt::write_all(*inner_, part, token);
    if (!written) co_return written.error();
    co_return flat.size();
  }
  rt::Task<rt::IoResult<std::size_t>> write_some(std::span<const std::uint8_t> buf) override {
    return inner_->write_some(buf);
  }
  rt::Task<rt::IoResult<void>> flush() override { return inner_->flush(); }
  rt::Task<rt::IoResult<void>> shutdown() override { return inner_->shutdown(); }
  int gathered = 0;

 private:
  std::unique_ptr<rt::AsyncWriter> inner_;
};

// A gathering pipe whose writes wait until the connection gives up.
class StuckGatherWriter final : public rt::AsyncWriter, public GatherWriter {
 public:
  rt::Task<rt::IoResult<std::size_t>> write_some_gather(std::span<const std::span<const std::uint8_t>>,
                                                        const rt::CancellationToken& token) override {
    (void)co_await never_.wait(token);
    co_return boost::system::error_code(boost::asio::error::operation_aborted);
  }
  rt::Task<rt::IoResult<std::size_t>> write_some(std::span<const std::uint8_t>) override {
    (void)co_await never_.wait();
    co_return boost::system::error_code(boost::asio::error::operation_aborted);
  }
  rt::Task<rt::IoResult<void>> flush() override { co_return rt::IoResult<void>(); }
  rt::Task<rt::IoResult<void>> shutdown() override { co_return rt::IoResult<void>(); }

 private:
  rt::Event never_;
};

// What a stream's user hands over as shared bytes is queued by reference,
// through every layer of the stream, not copied: until the pipe has taken
// them the queue still holds them.
TEST_F(MuxTest, SharedBytesWaitInTheQueueByReference) {
  auto [a, b] = rt::duplex_pipe(1 << 20);
  auto dialer = start(ioc.get_executor(), Pipe{std::move(a.reader), std::make_unique<StuckGatherWriter>()}, true,
                      memory_endpoint("b"), TransportKind::Tcp);
  dialer->mark_authenticated();
  auto stream = run(dialer->open_stream());
  ASSERT_TRUE(stream);
  auto owner = std::make_shared<std::vector<std::uint8_t>>(100000, 7);
  auto bytes = rt::Bytes::sharing(owner, std::span<const std::uint8_t>(*owner));
  auto n = run(stream->writer->write_some_shared(bytes));
  ASSERT_TRUE(n);
  EXPECT_GT(*n, 0u);
  bytes = rt::Bytes();
  EXPECT_GT(owner.use_count(), 1);
}

TEST_F(MuxTest, AGatheringPipeSendsPayloadsWhereTheyLieAndLosesNothing) {
  auto [a, b] = rt::duplex_pipe(1 << 20);
  auto trickle = std::make_unique<TrickleGatherWriter>(std::move(a.writer));
  auto* gathering = trickle.get();
  auto dialer = start(ioc.get_executor(), Pipe{std::move(a.reader), std::move(trickle)}, true, memory_endpoint("b"),
                      TransportKind::Tcp);
  auto acceptor = start(ioc.get_executor(), Pipe{std::move(b.reader), std::move(b.writer)}, false, memory_endpoint("a"),
                        TransportKind::Tcp);
  dialer->mark_authenticated();
  acceptor->mark_authenticated();
  std::vector<transport::TransportStream> out, in;
  for (int i = 0; i < 3; ++i) out.push_back(*run(dialer->open_stream()));
  for (int i = 0; i < 3; ++i) in.push_back(*run(acceptor->accept_stream()));
  // Large writes go out gathered; small ones (and every header) copied among them.
  const std::vector<std::size_t> sizes = {3 << 20, 100, 777777};
  int finished = 0;
  std::vector<std::vector<std::uint8_t>> got(3);
  for (int i = 0; i < 3; ++i) {
    rt::spawn(ioc.get_executor(),
              [](rt::AsyncWriter& w, std::vector<std::uint8_t> data, int& finished) -> rt::Task<void> {
                for (std::size_t at = 0; at < data.size();) {
                  // Writes of varying sizes, some below the size that is sent where it lies.
                  const std::size_t n = std::min<std::size_t>(data.size() - at, 1 + (at * 31) % 50000);
                  const auto part = std::span<const std::uint8_t>(data).subspan(at, n);
                  EXPECT_TRUE(co_await rt::write_all(w, part));
                  at += n;
                }
                EXPECT_TRUE(co_await w.shutdown());
                ++finished;
              }(*out[i].writer, pattern(sizes[i], 40 + i), finished));
    rt::spawn(ioc.get_executor(),
              [](rt::AsyncReader& r, std::vector<std::uint8_t>& to, int& finished) -> rt::Task<void> {
                to = co_await read_all(r);
                ++finished;
              }(*in[i].reader, got[i], finished));
  }
  ASSERT_TRUE(run_until([&] { return finished == 6; }));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(crypto::blake3_hash(got[i]), crypto::blake3_hash(pattern(sizes[i], 40 + i))) << i;
  EXPECT_GT(gathering->gathered, 0);
  run(dialer->close("bye"));
  EXPECT_EQ(run(acceptor->closed()), "bye");
}

// A long transfer to a reader that lets the window fill up every time before
// it reads on, in pieces that end inside frames, while the sender writes
// records of a small header and a large body (so payload sizes mix): the
// connection stays up and every byte arrives in order.
TEST_F(MuxTest, ASlowReaderOfALongMixedTransferKeepsTheConnection) {
  auto [dialer, acceptor] = pair();
  auto out = *run(dialer->open_stream());
  auto in = *run(acceptor->accept_stream());
  constexpr std::size_t kRecord = 65536 + 9;
  constexpr std::size_t kTotal = 500 * kRecord;  // about 31 MiB, past the largest window
  const auto data = pattern(kTotal, 77);
  bool sent = false;
  rt::spawn(ioc.get_executor(),
            [](rt::AsyncWriter& w, const std::vector<std::uint8_t>& data, bool& sent) -> rt::Task<void> {
              for (std::size_t at = 0; at < data.size(); at += kRecord) {
                const auto record = std::span<const std::uint8_t>(data).subspan(at, kRecord);
                EXPECT_TRUE(co_await rt::write_all(w, record.first(9)));
                EXPECT_TRUE(co_await rt::write_all(w, record.subspan(9)));
              }
              EXPECT_TRUE(co_await w.shutdown());
              sent = true;
            }(*out.writer, data, sent));
  const std::vector<std::size_t> reads = {300001, 5003, 1048583, 131071};
  std::vector<std::uint8_t> got;
  for (std::size_t turn = 0; got.size() < kTotal && !acceptor->is_closed(); ++turn) {
    // Everything that can move moves: the sender stops only for credit.
    testing::run_ready(ioc);
    std::vector<std::uint8_t> piece(std::min(reads[turn % reads.size()], kTotal - got.size()));
    ASSERT_TRUE(run(rt::read_exact(*in.reader, piece))) << "at " << got.size() << ": " << acceptor->is_closed();
    got.insert(got.end(), piece.begin(), piece.end());
  }
  EXPECT_FALSE(acceptor->is_closed()) << run(acceptor->closed());
  ASSERT_TRUE(run_until([&] { return sent; }));
  EXPECT_EQ(run(read_all(*in.reader)).size(), 0u) << "then the end";
  EXPECT_EQ(crypto::blake3_hash(got), crypto::blake3_hash(data));
  EXPECT_FALSE(dialer->is_closed());
}

// Under the test clock: a connection that ends while its writer is stuck on
// a peer that stopped reading lets go a second later.
struct MuxClockTest : MuxTest {
  rt::TestClock clock;
  rt::ScopedClock scoped{clock};
};

// Our frame queue and the pipe are full when we close: a peer that reads on
// gets every frame and the CLOSE last; one that never reads holds us one second.
TEST_F(MuxClockTest, ACloseBehindAFullQueueReachesAReadingPeerAndNeverWaitsLongerThanASecond) {
  for (const bool peer_reads : {true, false}) {
    SCOPED_TRACE(peer_reads ? "the peer reads after the close" : "the peer never reads");
    auto [mine, theirs] = rt::duplex_pipe(65536);
    auto conn = start(ioc.get_executor(), Pipe{std::move(mine.reader), std::move(mine.writer)}, true,
                      memory_endpoint("peer"), TransportKind::Tcp);
    RawPeer peer{std::move(theirs), {}};
    peer.frame(FrameType::Window, 1, be32(0xFFFFFFFFu - INITIAL_STREAM_WINDOW));
    auto out = *testing::block_on(ioc, clock, conn->open_stream());
    ASSERT_TRUE(testing::block_on(ioc, clock, rt::write_all(*peer.end.writer, peer.bytes)));
    // More than the pipe and our frame queue take together.
    auto writing = rt::spawn(ioc.get_executor(), [](rt::AsyncWriter& w) -> rt::Task<void> {
      (void)co_await rt::write_all(w, std::vector<std::uint8_t>(12 << 20, 1));
    }(*out.writer));
    testing::run_until(
        ioc, clock, [] { return false; }, rt::Duration(0));  // until all of it waits
    ASSERT_FALSE(writing.is_finished());

    testing::block_on(ioc, clock, conn->close("bye"));
    const auto closed_at = clock.now();
    const auto everything_gone = [&] { return conn->stats().held_bytes == 0 && writing.is_finished(); };
    if (peer_reads) {
      auto frames = testing::block_on(ioc, clock, read_frames_until(*peer.end.reader, [](const auto& f) {
                                        return !f.empty() && f.back().first == FrameType::Close;
                                      }));
      ASSERT_FALSE(frames.empty());
      EXPECT_EQ(frames.back(), std::make_pair(FrameType::Close, std::uint32_t{0}));
      EXPECT_GE(frames.size(), FRAME_QUEUE_CAPACITY) << "what was queued went out first";
      EXPECT_EQ(clock.now(), closed_at);
    } else {
      clock.advance(std::chrono::milliseconds(900));
      testing::run_until(
          ioc, clock, [] { return false; }, rt::Duration(0));
      EXPECT_GT(conn->stats().held_bytes, InboundBuffer::kStreamCost) << "the writer still gives the peer its chance";
    }
    out = transport::TransportStream();
    ASSERT_TRUE(testing::run_until(ioc, clock, everything_gone, std::chrono::seconds(5)));
    EXPECT_LE(clock.now() - closed_at, std::chrono::seconds(1));
  }
}

}  // namespace
}  // namespace vhb::mux
