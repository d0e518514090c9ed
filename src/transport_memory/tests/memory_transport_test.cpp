/*
 * Exercises the in-memory transport from end to end: listening under a name, dialing it, streams
 * between the two sides, the errors for unfit endpoints, unheard names and cancelled dials, and
 * how long a name stays taken. The fixture keeps one io_context, one MemoryNetwork and one
 * transport on it, and run() drives a task to its result before the test goes on. Dialer and
 * listener meet through the shared network, so the test that wants them apart builds a second one.
 */
#include "transport_memory/memory_transport.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "rt/spawn.hpp"
#include "testing/drive.hpp"
#include "testing/read_all.hpp"
#include "transport/transport_registry.hpp"

namespace vhb::transport_memory {
namespace {

using transport::Connection;
using transport::PeerAddress;
using transport::PeerEndpoint;
using transport::TransportError;
using transport::TransportKind;

PeerEndpoint named(std::string name) { return {TransportKind::Memory, PeerAddress::memory(std::move(name))}; }

using testing::read_all;

// Members are built in declaration order, so network has to stand above memory, which takes it in
// its initialiser. ioc comes first and is therefore destroyed last.
struct MemoryTest : ::testing::Test {
  boost::asio::io_context ioc;
  std::shared_ptr<MemoryNetwork> network = std::make_shared<MemoryNetwork>();
  MemoryTransport memory{network};
  template <class T>
  T run(rt::Task<T> t) {
    return testing::block_on_real(ioc, std::move(t));
  }
};

TEST_F(MemoryTest, DescribesItself) {
  EXPECT_EQ(memory.kind(), TransportKind::Memory);
  const auto info = memory.info();
  EXPECT_EQ(info.max_streams, 1024u);
  EXPECT_FALSE(info.native_streams || info.via_rendezvous || info.over_cable || info.transport_encrypted);
  EXPECT_TRUE(info.implemented);
  EXPECT_TRUE(memory.handles(named("x")));
  EXPECT_TRUE(memory.handles({TransportKind::Memory, PeerAddress::usb("u")})) << "the kind alone decides";
  EXPECT_FALSE(memory.handles({TransportKind::Tcp, PeerAddress::memory("x")}));
}

TEST_F(MemoryTest, RefusesWhatIsNotAMemoryEndpoint) {
  // The two cases fail in opposite ways: a foreign kind with a memory address, then the memory
  // kind with a foreign address. handles() accepts the second, so connect and listen have to look
  // at the address themselves.
  const std::vector<std::pair<PeerEndpoint, std::string>> cases = {
      {{TransportKind::Tcp, PeerAddress::memory("x")}, "endpoint memory://x cannot be handled by this transport"},
      {{TransportKind::Memory, PeerAddress::usb("adb:1")}, "endpoint usb://adb:1 cannot be handled by this transport"},
  };
  for (const auto& [endpoint, text] : cases) {
    auto c = run(memory.connect(endpoint, {}));
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind(), TransportError::Kind::Unsupported);
    EXPECT_EQ(c.error().display(), text);
    auto l = run(memory.listen(endpoint));
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error().display(), text);
  }
}

TEST_F(MemoryTest, ConnectAndAcceptGiveAMultiplexerOnEachSide) {
  auto listener = run(memory.listen(named("alpha")));
  ASSERT_TRUE(listener);
  EXPECT_EQ((*listener)->local_endpoint(), named("alpha"));
  // The dial completes before anybody calls accept, so the new connection has to wait at the
  // listener. If connect waited for accept, this line would hang.
  auto dialed = run(memory.connect(named("alpha"), {}));
  ASSERT_TRUE(dialed) << dialed.error().display();
  auto accepted = run((*listener)->accept());
  ASSERT_TRUE(accepted);
  auto& d = *dialed;
  auto& a = *accepted;
  EXPECT_EQ(d->kind(), TransportKind::Memory);
  EXPECT_EQ(a->kind(), TransportKind::Memory);
  EXPECT_EQ(d->remote_endpoint(), named("alpha"));
  // rfind from position 0 can match only at the start, which makes this a prefix test: the
  // accepting side sees the name, a slash and a suffix left open here.
  EXPECT_EQ(to_string(a->remote_endpoint()).rfind("memory://alpha/", 0), 0u);

  auto out = run(d->open_stream());
  ASSERT_TRUE(out);
  EXPECT_EQ(out->id, 1u);
  auto back = run(a->open_stream());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id, 2u);
  auto in = run(a->accept_stream());
  ASSERT_TRUE(in);
  std::vector<std::uint8_t> data(300000);
  // The pattern runs 0, 7, 14 and so on, wrapping from 252 to 3 at i = 37. As 7 is odd it repeats
  // only every 256 bytes, so swapped or shifted pieces show up in the comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  // Writing runs as its own task so that the reader below can make progress beside it. The lambda
  // takes its values as parameters because those live in the coroutine frame, while captures would
  // die with the temporary closure.
  auto sending = rt::spawn(ioc.get_executor(), [](rt::AsyncWriter& w, std::vector<std::uint8_t> d) -> rt::Task<void> {
    EXPECT_TRUE(co_await rt::write_all(w, d));
    EXPECT_TRUE(co_await w.shutdown());
  }(*out->writer, data));
  EXPECT_EQ(run(read_all(*in->reader)), data);

  run(a->close("done"));
  EXPECT_EQ(run(d->closed()), "done");
}

TEST_F(MemoryTest, NobodyListeningIsARefusal) {
  auto c = run(memory.connect(named("nobody"), {}));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind(), TransportError::Kind::Refused);
  EXPECT_EQ(c.error().display(), "peer refused: nobody listens at memory://nobody");
  rt::CancellationToken cancelled;
  cancelled.cancel();
  // A listener is up under this name, so the failure below can come only from the token, which was
  // cancelled before the dial began.
  auto l = run(memory.listen(named("here")));
  ASSERT_TRUE(l);
  auto r = run(memory.connect(named("here"), cancelled));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "operation cancelled");
}

TEST_F(MemoryTest, ANameHasOneListenerUntilItIsClosedOrDropped) {
  auto first = run(memory.listen(named("beta")));
  ASSERT_TRUE(first);
  auto taken = run(memory.listen(named("beta")));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind(), TransportError::Kind::Io);
  EXPECT_EQ(taken.error().io_error(), boost::asio::error::address_in_use);
  ASSERT_TRUE(run(memory.connect(named("beta"), {}))) << "the refused listener left the name to its holder";

  run((*first)->close());
  auto later = run((*first)->accept());
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().display(), "connection closed: listener closed");
  EXPECT_FALSE(run(memory.connect(named("beta"), {})));

  auto second = run(memory.listen(named("beta")));
  ASSERT_TRUE(second) << "a closed name is free again";
  // This resets the smart pointer inside the result: the listener goes away without close() having
  // been called.
  second->reset();
  EXPECT_FALSE(run(memory.connect(named("beta"), {})));
  EXPECT_TRUE(run(memory.listen(named("beta")))) << "so is the name of a dropped listener";
}

TEST_F(MemoryTest, CloseEndsAWaitingAccept) {
  auto listener = *run(memory.listen(named("gamma")));
  std::optional<transport::TransportResult<std::shared_ptr<Connection>>> got;
  auto waiting = rt::spawn(ioc.get_executor(), [](std::shared_ptr<transport::Listener> l, auto& out) -> rt::Task<void> {
    out.emplace(co_await l->accept());
  }(listener, got));
  // poll() runs whatever is ready without blocking, which takes the task as far as its wait in
  // accept. The check after it proves that close() really meets a waiting accept.
  ioc.poll();
  EXPECT_FALSE(waiting.is_finished());
  run(listener->close());
  ASSERT_TRUE(testing::run_until_real(ioc, [&] { return waiting.is_finished(); }));
  ASSERT_FALSE(*got);
  EXPECT_EQ(got->error().display(), "connection closed: listener closed");
}

TEST_F(MemoryTest, NetworksAreApart) {
  MemoryTransport elsewhere{std::make_shared<MemoryNetwork>()};
  auto l = run(memory.listen(named("delta")));
  ASSERT_TRUE(l);
  EXPECT_FALSE(run(elsewhere.connect(named("delta"), {})));
  EXPECT_TRUE(run(elsewhere.listen(named("delta"))));
}

TEST_F(MemoryTest, TheRegistryDialsMemoryEndpointsFirst) {
  transport::TransportRegistry registry;
  registry.register_transport(std::make_shared<MemoryTransport>(network));
  auto l = run(memory.listen(named("epsilon")));
  ASSERT_TRUE(l);
  // Only epsilon can be reached: no QUIC transport is registered and nobody listens at missing.
  // Those two must not make the whole call fail.
  const std::vector<PeerEndpoint> endpoints = {
      {TransportKind::Quic, PeerAddress::socket(*transport::SocketAddress::parse("192.0.2.1:1"))},
      named("missing"),
      named("epsilon")};
  auto c = run(registry.connect_any(endpoints, {}));
  ASSERT_TRUE(c) << c.error().display();
  EXPECT_EQ((*c)->remote_endpoint(), named("epsilon"));
  EXPECT_TRUE(run((*l)->accept()));
}

}  // namespace
}  // namespace vhb::transport_memory
