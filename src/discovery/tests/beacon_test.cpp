// The beacon over loopback only: fixed destinations on 127.0.0.1, nothing
// broadcast. (The broadcast path runs in the namespace tests.)
#include "discovery/beacon.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "discovery/tests/fixtures.hpp"
#include "platform/close_on_exec.hpp"
#include "testing/drive.hpp"

namespace vhb::discovery {
namespace {

using boost::asio::ip::udp;

// Members are built in the order written, so the test clock is in place before the io_context and
// the Discovery exist, and the subscription is taken before a test body can cause an event. The
// Discovery's own id is device_id(0), so record(0) counts as this device.
class BeaconTest : public ::testing::Test {
 protected:
  rt::TestClock clock;
  rt::ScopedClock scoped{clock};
  boost::asio::io_context ioc;
  Discovery discovery{test::device_id(0)};
  rt::BroadcastReceiver<DiscoveryEvent> events = discovery.subscribe();

  // Port 0 lets the system choose a free port, which callers read back through local_endpoint().
  udp::socket loopback_socket() {
    udp::socket s(ioc, udp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    return s;
  }
  bool run(const std::function<bool()>& done) {
    return testing::run_until(ioc, clock, done, std::chrono::minutes(1), std::chrono::milliseconds(20));
  }
};

TEST_F(BeaconTest, APortHeldWithoutSharingCannotBeBound) {
  // The holder binds without setting an address reuse option. Sharing a UDP port needs the consent
  // of both sockets, so the beacon's bind is refused whatever options it sets itself.
  udp::socket holder(ioc, udp::endpoint(boost::asio::ip::address_v4::any(), 0));
  const auto port = holder.local_endpoint().port();
  auto bound = bind_beacon_socket(ioc.get_executor(), port);
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error(), boost::asio::error::address_in_use);

  std::optional<boost::system::result<void>> started;
  // The lambda captures nothing and takes its values as parameters: those are copied into the
  // coroutine frame, while captures would die with the temporary lambda at the end of this
  // statement. The out pointer stays valid because the test waits below for the result.
  rt::spawn(ioc.get_executor(), [](Discovery d, std::uint16_t p, auto* out) -> rt::Task<void> {
    auto r = co_await d.start_beacon(p, test::record(0), {});
    out->emplace(r);
  }(discovery, port, &started));
  ASSERT_TRUE(run([&] { return started.has_value(); }));
  ASSERT_FALSE(*started);
  EXPECT_EQ(started->error(), boost::asio::error::address_in_use);
  // An io_context that has stopped or run out of work runs nothing until restarted. The poll then
  // gives a wrongly started task its chance to register a timer before the timers are counted.
  ioc.restart();
  ioc.poll();
  EXPECT_EQ(clock.pending(), 0u);  // neither pruning nor a send cycle was started
}

TEST_F(BeaconTest, TwoBeaconSocketsShareThePort) {
  auto first = bind_beacon_socket(ioc.get_executor(), 0);
  ASSERT_TRUE(first);
  const auto port = first->local_endpoint().port();
  auto second = bind_beacon_socket(ioc.get_executor(), port);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(first->local_endpoint(), udp::endpoint(boost::asio::ip::address_v4::any(), port));
  boost::asio::socket_base::broadcast broadcast;
  // Read back from the system: without this option, a send to a broadcast address is refused.
  first->get_option(broadcast);
  EXPECT_TRUE(broadcast.value());
  EXPECT_TRUE(first->non_blocking());
  EXPECT_TRUE(platform::is_close_on_exec(first->native_handle())) << "no program the node starts inherits it";
}

TEST_F(BeaconTest, SendsTheEncodedRecordEveryFiveSecondsUntilCancelled) {
  auto receiver = loopback_socket();
  auto beacon = bind_beacon_socket(ioc.get_executor(), 0);
  ASSERT_TRUE(beacon);
  const auto beacon_port = beacon->local_endpoint().port();
  // The port was read just above because the move leaves the old socket object without one.
  auto shared = std::make_shared<udp::socket>(std::move(*beacon));
  const auto record = test::record(0, 47821, std::nullopt, "Sender");
  const rt::Instant start = clock.now();
  rt::spawn(ioc.get_executor(), beacon_send_loop({receiver.local_endpoint()}, encode_beacon(record),
                                                 discovery.cancellation_token(), shared, beacon_port, nullptr));
  std::vector<std::pair<rt::Duration, std::vector<std::uint8_t>>> got;
  std::vector<std::uint8_t> buffer(2048);
  udp::endpoint from;
  // Each completed receive arms the next one, so the function and the buffer it captures by
  // reference must stay in scope while datagrams are awaited. An error ends the chain.
  std::function<void()> receive = [&] {
    receiver.async_receive_from(boost::asio::buffer(buffer), from, [&](boost::system::error_code ec, std::size_t n) {
      if (ec) return;
      // The buffer is reused and larger than a beacon, so only the first n bytes are kept for the
      // comparison.
      got.emplace_back(clock.now() - start, std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n));
      receive();
    });
  };
  receive();
  ASSERT_TRUE(run([&] { return got.size() >= 3; }));
  // Offsets can be compared exactly because they come from the test clock: the first send waits
  // for nothing, and the next ones follow at 5 and 10 s.
  EXPECT_EQ(got[0].first, rt::Duration::zero());
  EXPECT_EQ(got[1].first, std::chrono::seconds(5));
  EXPECT_EQ(got[2].first, std::chrono::seconds(10));
  for (const auto& g : got) EXPECT_EQ(g.second, encode_beacon(record));
  EXPECT_EQ(from.port(), beacon_port);  // the beacon port is the source port

  discovery.cancellation_token().cancel();
  ioc.restart();
  ioc.poll();
  EXPECT_EQ(clock.pending(), 0u);
  receiver.cancel();
}

TEST_F(BeaconTest, ReceivedBeaconsBecomeSightingsAndOthersAreDropped) {
  auto beacon = bind_beacon_socket(ioc.get_executor(), 0);
  ASSERT_TRUE(beacon);
  // The beacon socket is bound to the any address, which is no destination, so only its port is
  // taken.
  const udp::endpoint target(boost::asio::ip::address_v4::loopback(), beacon->local_endpoint().port());
  auto shared = std::make_shared<udp::socket>(std::move(*beacon));
  auto receive_task =
      rt::spawn(ioc.get_executor(), beacon_receive_loop(discovery.weak(), discovery.cancellation_token(), shared));
  auto sender = loopback_socket();
  const auto peer = test::record(1, std::nullopt, std::nullopt, "No ports");
  auto too_long = encode_beacon(test::record(2));
  // A valid record padded with zeros to 1100 bytes, so its size is the only thing against it.
  too_long.resize(1100, 0);
  // The four datagrams to be dropped go first: one cut short, one with a wrong first byte, the
  // overlong one and the device's own record. When the last one's event arrives, the others have
  // been read, so a single row in the table shows that none of them got in.
  for (const auto& datagram :
       {std::vector<std::uint8_t>{'V', 'H', 'B'}, std::vector<std::uint8_t>{'X', 'H', 'B', 'B', 0xA0}, too_long,
        encode_beacon(test::record(0)), encode_beacon(peer)})
    sender.send_to(boost::asio::buffer(datagram), target);
  std::optional<DiscoveryEvent> found;
  ASSERT_TRUE(run([&] {
    if (auto e = events.try_recv()) found = *e;
    return found.has_value();
  }));
  auto peers = discovery.peers();
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].info, peer);
  EXPECT_EQ(peers[0].source, DiscoverySource::Beacon);
  // Its source is loopback: a sighting, but no endpoint.
  EXPECT_TRUE(peers[0].endpoints.empty());
  ASSERT_TRUE(std::holds_alternative<DiscoveryEvent::Found>(found->value));

  discovery.cancellation_token().cancel();
  // The loop is waiting on a silent socket here, so finishing shows that cancellation itself wakes
  // it.
  ASSERT_TRUE(run([&] { return receive_task.is_finished(); }));
}

TEST_F(BeaconTest, StartBeaconSendsToFixedDestinationsAndStartsPruningIdleUntilAPeerIsSeen) {
  auto receiver = loopback_socket();
  // A free port for the beacon: taken by the system, then released.
  std::uint16_t port = 0;
  {
    auto probe = bind_beacon_socket(ioc.get_executor(), 0);
    ASSERT_TRUE(probe);
    port = probe->local_endpoint().port();
  }
  std::optional<boost::system::result<void>> started;
  rt::spawn(ioc.get_executor(), [](Discovery d, std::uint16_t p, udp::endpoint to, auto* out) -> rt::Task<void> {
    std::vector<udp::endpoint> fixed{to};
    auto r = co_await d.start_beacon(p, test::record(0), std::move(fixed));
    out->emplace(r);
  }(discovery, port, receiver.local_endpoint(), &started));
  std::vector<std::uint8_t> buffer(2048);
  std::size_t received = 0;
  receiver.async_receive(boost::asio::buffer(buffer), [&](boost::system::error_code ec, std::size_t n) {
    if (!ec) received = n;
  });
  ASSERT_TRUE(run([&] { return started.has_value() && received > 0; }));
  ASSERT_TRUE(*started);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(received)),
            encode_beacon(test::record(0)));
  // The send cycle's timer alone: pruning runs none while no peer is listed.
  EXPECT_EQ(clock.pending(), 1u);
  discovery.observe(test::record(1), test::ip("10.0.0.5"), DiscoverySource::Beacon);
  ioc.restart();
  // The clock does not move, so the send cycle's timer still stands, and the ticker woken by the
  // first peer adds its own: 1 + 1 = 2.
  ioc.poll();
  EXPECT_EQ(clock.pending(), 2u);  // and the prune ticker's
  discovery.cancellation_token().cancel();
  ioc.restart();
  ioc.poll();
  EXPECT_EQ(clock.pending(), 0u);
}

}  // namespace
}  // namespace vhb::discovery
