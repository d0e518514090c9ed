/*
 * Feeds sightings into the peer table through observe and checks both what the table then holds
 * and which events it publishes. Time moves only when a test or its driver advances the test
 * clock, so ages can be checked to the nanosecond. Expiry is tested twice, by calling prune_stale
 * directly and through the ticker that start sets going on the io_context. Events queue up in the
 * subscription, so tests drain it between steps to count only what the next step causes.
 */
#include "discovery/discovery.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "discovery/tests/fixtures.hpp"
#include "testing/drive.hpp"

namespace vhb::discovery {
namespace {

using test::ip;
using test::record;
using transport::PeerAddress;
using transport::PeerEndpoint;
using transport::SocketAddress;
using transport::TransportKind;

// The parse result is dereferenced unchecked, so the text must be a valid address with a port, and
// an IPv6 address needs its brackets, as in [2001:db8::5]:47821.
PeerEndpoint quic(const char* socket) {
  return {TransportKind::Quic, PeerAddress::socket(*SocketAddress::parse(socket))};
}
PeerEndpoint tcp(const char* socket) {
  return {TransportKind::Tcp, PeerAddress::socket(*SocketAddress::parse(socket))};
}

// Empties the subscription without waiting and returns the events oldest first.
std::vector<DiscoveryEvent> drain(rt::BroadcastReceiver<DiscoveryEvent>& rx) {
  std::vector<DiscoveryEvent> out;
  for (;;) {
    auto e = rx.try_recv();
    // A lag report is not the end of the queue: the events still held come after it, so reading
    // goes on. Any other error means there is nothing more to take.
    if (!e && e.error().kind == rt::BroadcastError::Kind::lagged) continue;
    if (!e) return out;
    out.push_back(std::move(*e));
  }
}

// The subscription is taken while the fixture is built, so it sees events from the first sighting
// on. device_id(0) is the table's own id, and tests use other seeds for peers.
class DiscoveryTest : public ::testing::Test {
 protected:
  rt::TestClock clock;
  rt::ScopedClock scoped{clock};
  boost::asio::io_context ioc;
  Discovery discovery{test::device_id(0)};
  rt::BroadcastReceiver<DiscoveryEvent> events = discovery.subscribe();

  // A failed EXPECT does not stop the test, so an empty table yields a default peer instead of a
  // read from an empty vector.
  DiscoveredPeer only_peer() {
    auto peers = discovery.peers();
    EXPECT_EQ(peers.size(), 1u);
    return peers.empty() ? DiscoveredPeer{} : peers.front();
  }
};

TEST_F(DiscoveryTest, ASightingOfTheOwnIdChangesNothing) {
  // record(0) carries the id the table was built with, as when a device hears its own beacon.
  discovery.observe(record(0), ip("192.168.1.20"), DiscoverySource::Beacon);
  EXPECT_TRUE(discovery.peers().empty());
  EXPECT_TRUE(drain(events).empty());
}

TEST_F(DiscoveryTest, TheFirstBeaconCreatesThePeerAndPublishesFoundOnce) {
  discovery.observe(record(1), ip("192.168.1.20"), DiscoverySource::Beacon);
  const auto peer = only_peer();
  // The address comes from the datagram's source and the ports from the record, with QUIC ahead of
  // TCP. The comparison is of whole vectors, so this order is part of what is checked.
  const std::vector<PeerEndpoint> expected = {quic("192.168.1.20:47821"), tcp("192.168.1.20:47822")};
  EXPECT_EQ(peer.endpoints, expected);
  EXPECT_EQ(peer.info, record(1));
  EXPECT_EQ(peer.source, DiscoverySource::Beacon);
  EXPECT_EQ(peer.last_seen, clock.now());
  auto got = drain(events);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<DiscoveryEvent::Found>(got[0].value));
  EXPECT_EQ(std::get<DiscoveryEvent::Found>(got[0].value).peer, peer);

  // A repeated sighting with nothing new in it moves last_seen forward by these 3 s and leaves the
  // rest alone, without an event.
  clock.advance(std::chrono::seconds(3));
  discovery.observe(record(1), ip("192.168.1.20"), DiscoverySource::Beacon);
  EXPECT_TRUE(drain(events).empty());
  EXPECT_EQ(only_peer().endpoints, expected);
  EXPECT_EQ(only_peer().last_seen, clock.now());
}

TEST_F(DiscoveryTest, OtherAddressesAppendUpToEightEndpointsWithoutEvents) {
  discovery.observe(record(1), ip("192.168.1.20"), DiscoverySource::Beacon);
  discovery.observe(record(1), ip("10.0.0.5"), DiscoverySource::Beacon);
  std::vector<PeerEndpoint> expected = {quic("192.168.1.20:47821"), tcp("192.168.1.20:47822"), quic("10.0.0.5:47821"),
                                        tcp("10.0.0.5:47822")};
  EXPECT_EQ(only_peer().endpoints, expected);
  for (const char* a : {"10.0.0.6", "10.0.0.7", "10.0.0.8"})
    discovery.observe(record(1), ip(a), DiscoverySource::Beacon);
  expected.push_back(quic("10.0.0.6:47821"));
  expected.push_back(tcp("10.0.0.6:47822"));
  expected.push_back(quic("10.0.0.7:47821"));
  expected.push_back(tcp("10.0.0.7:47822"));
  EXPECT_EQ(only_peer().endpoints, expected);
  EXPECT_EQ(drain(events).size(), 1u);  // the first Found only
}

TEST_F(DiscoveryTest, TheLatestSightingWinsWhateverItsPath) {
  discovery.observe(record(1), ip("192.168.1.20"), DiscoverySource::Mdns);
  EXPECT_EQ(only_peer().source, DiscoverySource::Mdns);
  auto renamed = record(1, std::nullopt, 9000, "Renamed");
  discovery.observe(renamed, ip("192.168.1.20"), DiscoverySource::Beacon);
  EXPECT_EQ(only_peer().source, DiscoverySource::Beacon);
  EXPECT_EQ(only_peer().info, renamed);
  discovery.observe(record(1), ip("192.168.1.20"), DiscoverySource::Mdns);
  EXPECT_EQ(only_peer().source, DiscoverySource::Mdns);
  // Endpoints accumulate even though info and source follow the last sighting: those the renamed
  // record no longer offered stay, 9000 stays after the return to the first record, and known ones
  // are not added twice.
  const std::vector<PeerEndpoint> expected = {quic("192.168.1.20:47821"), tcp("192.168.1.20:47822"),
                                              tcp("192.168.1.20:9000")};
  EXPECT_EQ(only_peer().endpoints, expected);
}

TEST_F(DiscoveryTest, APeerWithoutPortsIsFoundAtEverySighting) {
  // Found is published as long as the peer had no endpoint before the sighting, and a record
  // without ports never gives it one, so three sightings make three events.
  for (int i = 0; i < 3; ++i)
    discovery.observe(record(1, std::nullopt, std::nullopt), ip("10.0.0.5"), DiscoverySource::Beacon);
  EXPECT_TRUE(only_peer().endpoints.empty());
  EXPECT_EQ(drain(events).size(), 3u);
  EXPECT_TRUE(discovery.endpoints_of(test::device_id(1)).empty());
  // An unknown id reads the same as a known peer without endpoints: an empty list, not an error.
  EXPECT_TRUE(discovery.endpoints_of(test::device_id(2)).empty());
}

// Loopback, unspecified and multicast sources never become endpoints (a
// spoofed or looped-back datagram must not point dialling at this machine or
// at a group); the sighting still creates and renews the peer.
TEST_F(DiscoveryTest, UnreachableSourceAddressesFormNoEndpoint) {
  // The ::ffff: forms are IPv4 addresses carried in IPv6 and must be judged by the address inside,
  // or loopback and multicast would slip through in that notation.
  const char* unreachable[] = {"127.0.0.1", "127.1.2.3", "0.0.0.0",  "224.0.0.251",      "239.255.255.250",
                               "::1",       "::",        "ff02::fb", "::ffff:127.0.0.1", "::ffff:224.0.0.1"};
  for (const char* a : unreachable) {
    EXPECT_FALSE(is_reachable_peer_address(ip(a))) << a;
    EXPECT_TRUE(sighting_endpoints(record(1), ip(a)).empty()) << a;
  }
  // Link-local addresses, 169.254.x.x and fe80::, count as reachable, and so do public ones.
  for (const char* a : {"192.168.1.20", "169.254.3.4", "203.0.113.7", "fe80::1", "2001:db8::5"})
    EXPECT_TRUE(is_reachable_peer_address(ip(a))) << a;

  discovery.observe(record(1), ip("127.0.0.1"), DiscoverySource::Beacon);
  discovery.observe(record(1), ip("224.0.0.251"), DiscoverySource::Mdns);
  EXPECT_TRUE(only_peer().endpoints.empty());
  discovery.observe(record(1), ip("2001:db8::5"), DiscoverySource::Beacon);
  const std::vector<PeerEndpoint> expected = {quic("[2001:db8::5]:47821"), tcp("[2001:db8::5]:47822")};
  EXPECT_EQ(only_peer().endpoints, expected);
  EXPECT_EQ(drain(events).size(), 3u);  // Found while the list stayed empty, and once more
}

TEST_F(DiscoveryTest, A129thPeerEvictsTheOldest) {
  for (std::size_t i = 0; i < kMaxPeers; ++i) {
    auto r = record(1);
    // Byte 0 numbers the peers. 0xEE in byte 1 keeps them apart from record(2), used below, whose
    // byte 1 is 2 * 31 + 1 = 63.
    r.device_id.bytes[0] = static_cast<std::uint8_t>(i);
    r.device_id.bytes[1] = 0xEE;
    discovery.observe(r, ip("10.0.0.5"), DiscoverySource::Beacon);
    // Gives each peer its own last_seen, so that exactly one, number 0, is the oldest.
    clock.advance(std::chrono::milliseconds(1));
  }
  drain(events);
  // A sighting of a listed peer needs no new place, so a full table evicts nobody for it.
  auto known = record(1);
  known.device_id.bytes[0] = 7;
  known.device_id.bytes[1] = 0xEE;
  discovery.observe(known, ip("10.0.0.5"), DiscoverySource::Beacon);
  EXPECT_EQ(discovery.peers().size(), kMaxPeers);
  EXPECT_TRUE(drain(events).empty());

  discovery.observe(record(2), ip("10.0.0.9"), DiscoverySource::Beacon);
  EXPECT_EQ(discovery.peers().size(), kMaxPeers);
  auto got = drain(events);
  // The eviction is announced before the newcomer, so a subscriber that mirrors the table does not
  // grow past the limit either.
  ASSERT_EQ(got.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<DiscoveryEvent::Lost>(got[0].value));
  auto oldest = record(1).device_id;
  oldest.bytes[0] = 0;
  oldest.bytes[1] = 0xEE;
  EXPECT_EQ(std::get<DiscoveryEvent::Lost>(got[0].value).device_id, oldest);
  ASSERT_TRUE(std::holds_alternative<DiscoveryEvent::Found>(got[1].value));
  EXPECT_EQ(std::get<DiscoveryEvent::Found>(got[1].value).peer.info.device_id, test::device_id(2));
}

TEST_F(DiscoveryTest, APeerSeenExactlyTwentySecondsAgoStays) {
  discovery.observe(record(1), ip("10.0.0.5"), DiscoverySource::Beacon);
  drain(events);
  // The limit is exclusive: an age of exactly 20 s is kept, and one nanosecond more is stale.
  clock.advance(std::chrono::seconds(20));
  discovery.prune_stale();
  EXPECT_EQ(discovery.peers().size(), 1u);
  EXPECT_TRUE(drain(events).empty());
  clock.advance(std::chrono::nanoseconds(1));
  discovery.prune_stale();
  EXPECT_TRUE(discovery.peers().empty());
  auto got = drain(events);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (DiscoveryEvent{DiscoveryEvent::Lost{test::device_id(1)}}));

  // Seen again, it starts afresh.
  discovery.observe(record(1), ip("10.0.0.5"), DiscoverySource::Beacon);
  // The expired peer left nothing behind, so the same id is announced as Found again.
  ASSERT_EQ(drain(events).size(), 1u);
}

TEST_F(DiscoveryTest, TheTickerDropsAPeerAtTheFirstPassAfterTwentySeconds) {
  const rt::Instant start = clock.now();
  discovery.observe(record(1), ip("10.0.0.5"), DiscoverySource::Beacon);
  drain(events);
  discovery.start(ioc.get_executor());
  // The second call must not add another ticker; the single pending timer counted further down
  // shows that it did not.
  discovery.start(ioc.get_executor());
  std::optional<DiscoveryEvent> lost;
  ASSERT_TRUE(testing::run_until(
      ioc, clock,
      [&] {
        auto e = events.try_recv();
        if (e) lost = *e;
        return lost.has_value();
      },
      std::chrono::minutes(1)));
  EXPECT_EQ(*lost, (DiscoveryEvent{DiscoveryEvent::Lost{test::device_id(1)}}));
  // Passes run at 0, 5, ... 20 s (the peer stays) and 25 s.
  EXPECT_EQ(clock.now() - start, std::chrono::seconds(25));
  // The table is empty: the ticker waits for a peer without a timer.
  ioc.restart();
  // Lets the ticker finish the pass that emptied the table before its timers are counted. The
  // clock stands still during a poll.
  ioc.poll();
  EXPECT_EQ(clock.pending(), 0u);
  // A new peer sets it going again, one ticker however often start was called.
  discovery.observe(record(3), ip("10.0.0.7"), DiscoverySource::Beacon);
  drain(events);
  ioc.restart();
  ioc.poll();
  EXPECT_EQ(clock.pending(), 1u);
  const rt::Instant seen = clock.now();
  std::optional<DiscoveryEvent> lost_again;
  ASSERT_TRUE(testing::run_until(
      ioc, clock,
      [&] {
        auto e = events.try_recv();
        if (e) lost_again = *e;
        return lost_again.has_value();
      },
      std::chrono::minutes(1)));
  EXPECT_EQ(*lost_again, (DiscoveryEvent{DiscoveryEvent::Lost{test::device_id(3)}}));
  // The sighting wakes the ticker at once, so its passes are counted from that moment: at 20 s the
  // peer is not yet over the limit, and the pass at 25 s drops it.
  EXPECT_EQ(clock.now() - seen, std::chrono::seconds(25));

  discovery.cancellation_token().cancel();
  ioc.restart();
  ioc.poll();
  EXPECT_EQ(clock.pending(), 0u);
  // Cancelled, the table still answers; starting again does nothing.
  discovery.observe(record(2), ip("10.0.0.6"), DiscoverySource::Beacon);
  discovery.start(ioc.get_executor());
  ioc.restart();
  ioc.poll();
  EXPECT_EQ(clock.pending(), 0u);
  EXPECT_EQ(discovery.peers().size(), 1u);
}

TEST_F(DiscoveryTest, TheTickerEndsWhenTheLastHandleIsGone) {
  {
    // The only handle to this table is this local one, so the end of the block destroys it while
    // the ticker waits on its timer. The ticker must therefore not keep the table alive.
    Discovery other(test::device_id(9));
    other.start(ioc.get_executor());
    other.observe(record(1), ip("10.0.0.5"), DiscoverySource::Beacon);
    ioc.restart();
    ioc.poll();
    EXPECT_EQ(clock.pending(), 1u);
  }
  // The clock is not advanced: the ticker has to end because the table went away, not at its next
  // pass.
  ioc.restart();
  ioc.poll();
  EXPECT_EQ(clock.pending(), 0u);
}

TEST_F(DiscoveryTest, WithoutSubscribersSightingsStillFillTheTable) {
  // A second table, since the fixture's own already has a subscriber.
  Discovery quiet(test::device_id(0));
  quiet.observe(record(1), ip("10.0.0.5"), DiscoverySource::Beacon);
  quiet.observe(record(2), ip("10.0.0.6"), DiscoverySource::Mdns);
  EXPECT_EQ(quiet.peers().size(), 2u);
  EXPECT_EQ(quiet.endpoints_of(test::device_id(2)).size(), 2u);
}

TEST_F(DiscoveryTest, ALaggingSubscriberLearnsHowManyItMissed) {
  // A peer without ports publishes Found at each sighting, which makes 70 events from 70 calls.
  for (int i = 0; i < 70; ++i)
    discovery.observe(record(1, std::nullopt, std::nullopt), ip("10.0.0.5"), DiscoverySource::Beacon);
  auto first = events.try_recv();
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().kind, rt::BroadcastError::Kind::lagged);
  // The channel keeps the newest 64 of the 70 events, so 70 - 64 = 6 are lost. The loss is
  // reported once, ahead of the events that remain.
  EXPECT_EQ(first.error().missed, 6u);
  EXPECT_EQ(drain(events).size(), kDiscoveryEventCapacity);
}

}  // namespace
}  // namespace vhb::discovery
