// Discovery on a real network: two network namespaces joined by a veth pair,
// a discovery service in each (or Debian's python3-zeroconf on one side).
// Everything sent stays inside the namespaces these tests create.
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>

#include "discovery/beacon.hpp"
#include "discovery/discovery.hpp"
#include "discovery/local_addresses.hpp"
#include "discovery/mdns.hpp"
#include "rt/spawn.hpp"
#include "testing/netns.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::discovery {
namespace {

using namespace std::chrono_literals;
using testing::LanPair;
using testing::NetworkNamespace;

// Fills the id from the seed alone, wrapping at 256: seed 1 starts 37, 40, 43, seed 7 starts 3, 6,
// 9 (7 * 37 = 259). The same seed gives the same id again, so a test can name a peer whose host is
// already destroyed.
identity::DeviceId device_id(std::uint8_t seed) {
  identity::DeviceId id;
  for (std::size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = static_cast<std::uint8_t>(seed * 37 + i * 3);
  return id;
}

// Every record carries the same two ports, so the endpoint texts the tests expect differ only in
// the address, and two nodes on one host differ by device id and name but not by endpoint.
BeaconRecord node_record(std::uint8_t seed, std::string name) {
  BeaconRecord r;
  r.device_id = device_id(seed);
  r.name = std::move(name);
  r.device_type = identity::DeviceType::Laptop;
  r.platform = identity::Platform::Linux;
  r.quic_port = 47821;
  r.tcp_port = 47822;
  return r;
}

// A node's discovery service on a network thread of its own inside a namespace.
class DiscoveryHost {
 public:
  // Which ways of being found the host starts; a path left out keeps its result below empty.
  struct Paths {
    bool beacon = true;
    bool mdns = true;
  };

  // Returns only once start() has tried each requested path. The results are written on the
  // network thread before the promise is set, so the test can read them as soon as it has the
  // object. The promise is captured by reference, which the wait below makes possible.
  DiscoveryHost(const NetworkNamespace& ns, BeaconRecord record, Paths paths)
      : record_(std::move(record)), discovery_(record_.device_id) {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = ns.thread([this, paths, &ready] {
      // Without the guard, run() would return whenever nothing is pending. With it the loop ends
      // only through the ioc_.stop() that stop() posts.
      auto guard = boost::asio::make_work_guard(ioc_);
      rt::spawn(ioc_.get_executor(), start(paths, &ready));
      ioc_.run();
    });
    started.wait();
  }
  ~DiscoveryHost() { stop(); }

  // Can be called twice, as the thread is no longer joinable after the first call. Cancelling
  // comes first and the loop's stop is posted behind it, so work already queued gets its turn. The
  // join must come before the members go: the thread uses them, and destroying a joinable
  // std::thread ends the process.
  void stop() {
    if (!thread_.joinable()) return;
    discovery_.cancellation_token().cancel();
    boost::asio::post(ioc_, [this] { ioc_.stop(); });
    thread_.join();
  }

  const Discovery& discovery() const { return discovery_; }
  const BeaconRecord& record() const { return record_; }
  // Empty when the path was not asked for, otherwise the success or the error of its start. Tests
  // check both levels: that there is a result, and that it is a success.
  std::optional<boost::system::result<void>> beacon_result;
  std::optional<boost::system::result<void, MdnsError>> mdns_result;

  // Gives a copy of the entry as it is now, or none while the peer is not listed. A later call can
  // differ, so tests poll until it holds what they need and then take one copy to check.
  std::optional<DiscoveredPeer> peer(const identity::DeviceId& id) const {
    for (auto& p : discovery_.peers())
      if (p.info.device_id == id) return p;
    return std::nullopt;
  }

 private:
  // A path that fails is only recorded and the next one is still tried, which the test without
  // mDNS relies on. The promise is set last, since it releases the constructor.
  rt::Task<void> start(Paths paths, std::promise<void>* ready) {
    if (paths.mdns) {
      auto r = co_await run_mdns(discovery_, record_);
      mdns_result = r;
    }
    if (paths.beacon) {
      auto r = co_await discovery_.start_beacon(kDefaultBeaconPort, record_, {});
      beacon_result = r;
    }
    ready->set_value();
  }

  // Must stay declared before discovery_: members are built in this order, and discovery_ takes
  // its id from record_ after the constructor's argument has been moved from.
  BeaconRecord record_;
  Discovery discovery_;
  boost::asio::io_context ioc_;
  std::thread thread_;
};

// Keeps the order of the endpoints, so a test that compares the whole list also checks that QUIC
// comes before TCP and that nothing else is listed.
std::vector<std::string> endpoint_texts(const std::vector<transport::PeerEndpoint>& endpoints) {
  std::vector<std::string> out;
  for (const auto& e : endpoints) out.push_back(transport::to_string(e));
  return out;
}

// Asks for one endpoint and ignores the rest, for tests where the peer may be listed under further
// addresses.
bool lists(const std::vector<transport::PeerEndpoint>& endpoints, const std::string& text) {
  auto t = endpoint_texts(endpoints);
  return std::find(t.begin(), t.end(), text) != t.end();
}

class DiscoveryLan : public ::testing::Test {
 protected:
  // A skip here keeps the test body from running, so the bodies use `lan` without checking it.
  void SetUp() override {
    std::string why;
    lan = LanPair::create(&why);
    if (!lan) GTEST_SKIP() << "no network namespaces here: " << why;
  }
  // Belongs to the fixture, so it outlives the hosts a test body declares: their threads are
  // joined before the namespaces are released.
  std::unique_ptr<LanPair> lan;
};

TEST_F(DiscoveryLan, EachFindsTheOtherByBeaconWithinOneInterval) {
  DiscoveryHost a(lan->a, node_record(1, "Host A"), {.beacon = true, .mdns = false});
  ASSERT_TRUE(a.beacon_result && *a.beacon_result) << a.beacon_result->error().message();
  DiscoveryHost b(lan->b, node_record(2, "Host B"), {.beacon = true, .mdns = false});
  ASSERT_TRUE(b.beacon_result && *b.beacon_result) << b.beacon_result->error().message();

  // B's first beacon reaches A at once; A's next one reaches B within a cycle.
  const auto within = std::chrono::duration_cast<std::chrono::milliseconds>(kBeaconPeriod) + 3s;
  // Waits for both directions, as A and B learn of each other from different beacons; the three
  // seconds are slack on top of one period. Once this holds, the optionals below can be
  // dereferenced.
  ASSERT_TRUE(
      testing::poll_until([&] { return a.peer(b.record().device_id) && b.peer(a.record().device_id); }, within));
  const auto at_a = *a.peer(b.record().device_id);
  EXPECT_EQ(at_a.source, DiscoverySource::Beacon);
  EXPECT_EQ(at_a.info, b.record());
  EXPECT_EQ(endpoint_texts(at_a.endpoints),
            (std::vector<std::string>{"quic://10.47.0.2:47821", "tcp://10.47.0.2:47822"}));
  const auto at_b = *b.peer(a.record().device_id);
  EXPECT_EQ(endpoint_texts(at_b.endpoints),
            (std::vector<std::string>{"quic://10.47.0.1:47821", "tcp://10.47.0.1:47822"}));
  // Each hears its own broadcasts and lists only the other.
  EXPECT_EQ(a.discovery().peers().size(), 1u);
  EXPECT_EQ(b.discovery().peers().size(), 1u);
}

TEST_F(DiscoveryLan, EachFindsTheOtherByMdns) {
  DiscoveryHost a(lan->a, node_record(1, "Host A"), {.beacon = false, .mdns = true});
  ASSERT_TRUE(a.mdns_result && *a.mdns_result) << a.mdns_result->error().display();
  DiscoveryHost b(lan->b, node_record(2, "Host B"), {.beacon = false, .mdns = true});
  ASSERT_TRUE(b.mdns_result && *b.mdns_result) << b.mdns_result->error().display();

  // A successful start says nothing yet about peers. The wait is for both endpoints on both sides,
  // not just for an entry, because the checks below compare complete lists.
  ASSERT_TRUE(testing::poll_until(
      [&] {
        auto pa = a.peer(b.record().device_id);
        auto pb = b.peer(a.record().device_id);
        return pa && pb && pa->endpoints.size() == 2 && pb->endpoints.size() == 2;
      },
      20s));
  const auto at_a = *a.peer(b.record().device_id);
  EXPECT_EQ(at_a.source, DiscoverySource::Mdns);
  EXPECT_EQ(at_a.info, b.record());
  EXPECT_EQ(endpoint_texts(at_a.endpoints),
            (std::vector<std::string>{"quic://10.47.0.2:47821", "tcp://10.47.0.2:47822"}));
  EXPECT_EQ(endpoint_texts(b.peer(a.record().device_id)->endpoints),
            (std::vector<std::string>{"quic://10.47.0.1:47821", "tcp://10.47.0.1:47822"}));
  // The own instance, resolved by the own browser, is no peer.
  EXPECT_EQ(a.discovery().peers().size(), 1u);
}

// Two nodes on one host publish their own address records without reverse
// records, so neither renames the other; a third host finds both.
TEST_F(DiscoveryLan, TwoResponderOnOneHostCoexist) {
  DiscoveryHost a1(lan->a, node_record(1, "First on A"), {.beacon = false, .mdns = true});
  DiscoveryHost a2(lan->a, node_record(3, "Second on A"), {.beacon = false, .mdns = true});
  DiscoveryHost b(lan->b, node_record(2, "Host B"), {.beacon = false, .mdns = true});
  ASSERT_TRUE(a1.mdns_result && *a1.mdns_result);
  ASSERT_TRUE(a2.mdns_result && *a2.mdns_result);
  ASSERT_TRUE(b.mdns_result && *b.mdns_result);
  ASSERT_TRUE(testing::poll_until(
      [&] {
        return b.peer(a1.record().device_id) && b.peer(a2.record().device_id) && a1.peer(a2.record().device_id) &&
               a2.peer(a1.record().device_id) && a1.peer(b.record().device_id);
      },
      20s));
  // Both nodes on A are reached at the same text, since their records share address and ports;
  // only the device id used for the lookup tells them apart.
  EXPECT_TRUE(lists(b.peer(a1.record().device_id)->endpoints, "quic://10.47.0.1:47821"));
  EXPECT_TRUE(lists(b.peer(a2.record().device_id)->endpoints, "quic://10.47.0.1:47821"));
}

// An address that appears on the link after start-up is announced too.
TEST_F(DiscoveryLan, PublishedAddressesFollowTheInterfaces) {
  DiscoveryHost a(lan->a, node_record(1, "Host A"), {.beacon = false, .mdns = true});
  DiscoveryHost b(lan->b, node_record(2, "Host B"), {.beacon = false, .mdns = true});
  ASSERT_TRUE(a.mdns_result && *a.mdns_result);
  // B must list A before the address is added; otherwise the new address could arrive with the
  // first resolution and the test would not show that a later change is followed.
  ASSERT_TRUE(testing::poll_until([&] { return b.peer(a.record().device_id).has_value(); }, 20s));
  lan->a.ip({"addr", "add", "10.47.0.11/24", "dev", LanPair::kInterface});
  ASSERT_TRUE(testing::poll_until(
      [&] { return lists(b.discovery().endpoints_of(a.record().device_id), "quic://10.47.0.11:47821"); }, 20s));
  // The first address must still be there: the new one is added to the list, not put in its place.
  EXPECT_TRUE(lists(b.discovery().endpoints_of(a.record().device_id), "quic://10.47.0.1:47821"));
}

// The callback only collects names, and the loop does the resolving, which may block for three
// seconds a try. Standard output is a single JSON document, as the test parses all of it. After 20
// seconds without a result the script prints the names it did see and exits with 1, which the test
// shows in its failure message.
const char* kZeroconfBrowse = R"(
import json, sys, time
from zeroconf import Zeroconf, ServiceBrowser, ServiceStateChange, IPVersion
wanted = sys.argv[1]
zc = Zeroconf(ip_version=IPVersion.V4Only)
seen = []
def on_change(zeroconf, service_type, name, state_change):
    if state_change is ServiceStateChange.Added:
        seen.append(name)
browser = ServiceBrowser(zc, "_vhb._udp.local.", handlers=[on_change])
deadline = time.monotonic() + 20
info = None
while time.monotonic() < deadline and info is None:
    if wanted in seen:
        info = zc.get_service_info("_vhb._udp.local.", wanted, timeout=3000)
    else:
        time.sleep(0.1)
browser.cancel()
zc.close()
if info is None:
    print(json.dumps({"seen": seen}))
    sys.exit(1)
print(json.dumps({
    "name": info.name, "server": info.server, "port": info.port,
    "addresses": info.parsed_addresses(IPVersion.V4Only),
    "txt": {k.decode(): (v.decode() if v is not None else None) for k, v in info.properties.items()},
}))
)";

TEST_F(DiscoveryLan, ZeroconfBrowsesAndResolvesOurService) {
  auto record = node_record(1, "Living room PC");
  record.device_type = identity::DeviceType::Desktop;
  DiscoveryHost a(lan->a, record, {.beacon = false, .mdns = true});
  ASSERT_TRUE(a.mdns_result && *a.mdns_result) << a.mdns_result->error().display();
  const std::string instance = mdns_instance_name(record.device_id);
  auto r = lan->b.run_process({testing::kSystemPython, "-c", kZeroconfBrowse, instance + "._vhb._udp.local."}, {}, 60s);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["name"], instance + "._vhb._udp.local.");
  EXPECT_EQ(j["server"], mdns_host_name(record.device_id));
  EXPECT_EQ(j["port"], 47821);
  // Compares the whole array, so an extra address, such as the loopback one, would fail here.
  EXPECT_EQ(j["addresses"], nlohmann::json::array({LanPair::kAddressA}));
  // Every value is text, the ports included, and the comparison is of the whole object: a missing
  // or an additional key fails as well as a wrong value.
  const nlohmann::json expected_txt = {{"id", identity::encode_device_id(record.device_id)},
                                       {"n", "Living room PC"},
                                       {"t", "desktop"},
                                       {"p", "linux"},
                                       {"v", "1"},
                                       {"q", "47821"},
                                       {"c", "47822"}};
  EXPECT_EQ(j["txt"], expected_txt);
}

// The key "ID" in capitals and the port "+47821" are spelled unlike what our own service publishes
// ("id", "47821"), yet the test expects the usual peer and endpoints. The script runs until the
// stop file exists; its own limit of 40 seconds outlasts the test's 30-second poll and still ends
// it if no file comes.
const char* kZeroconfPublish = R"(
import os, socket, sys, time
from zeroconf import Zeroconf, ServiceInfo, IPVersion
instance, device_id, stop_file = sys.argv[1], sys.argv[2], sys.argv[3]
zc = Zeroconf(ip_version=IPVersion.V4Only)
info = ServiceInfo("_vhb._udp.local.", instance + "._vhb._udp.local.",
                   addresses=[socket.inet_aton("10.47.0.2")], port=47821, server="zc-peer.local.",
                   properties={"ID": device_id, "n": "Zeroconf peer", "t": "phone", "p": "android",
                               "v": "1", "q": "+47821", "c": "47822"})
zc.register_service(info)
print("registered", flush=True)
deadline = time.monotonic() + 40
while time.monotonic() < deadline and not os.path.exists(stop_file):
    time.sleep(0.1)
zc.unregister_service(info)
zc.close()
)";

TEST_F(DiscoveryLan, OurBrowserFindsAServiceZeroconfPublishes) {
  testing::TempDir dir;
  const auto stop_file = dir / "stop";
  const auto peer_id = device_id(7);
  std::thread publisher([&] {
    auto r = lan->b.run_process({testing::kSystemPython, "-c", kZeroconfPublish, mdns_instance_name(peer_id),
                                 identity::encode_device_id(peer_id), stop_file.string()},
                                {}, 60s);
    EXPECT_EQ(r.exit_code, 0) << r.err;
  });
  DiscoveryHost a(lan->a, node_record(1, "Host A"), {.beacon = false, .mdns = true});
  // Not an ASSERT, which would return while `publisher` is still joinable and so end the whole
  // process.
  EXPECT_TRUE(a.mdns_result && *a.mdns_result);
  const bool found = testing::poll_until(
      [&] {
        auto p = a.peer(peer_id);
        return p && p->endpoints.size() == 2;
      },
      30s);
  // Stop and join come before `found` is asserted, for the same reason: an early return must not
  // leave the thread running. Only the file's existence matters to the script, not its content.
  std::ofstream(stop_file) << "stop";
  publisher.join();
  ASSERT_TRUE(found);
  const auto p = *a.peer(peer_id);
  EXPECT_EQ(p.source, DiscoverySource::Mdns);
  EXPECT_EQ(p.info.name, "Zeroconf peer");
  EXPECT_EQ(p.info.device_type, identity::DeviceType::Phone);
  EXPECT_EQ(p.info.platform, identity::Platform::Android);
  EXPECT_EQ(endpoint_texts(p.endpoints), (std::vector<std::string>{"quic://10.47.0.2:47821", "tcp://10.47.0.2:47822"}));
}

TEST_F(DiscoveryLan, APeerUnseenForThePruneAgeIsDropped) {
  rt::TestClock clock;
  // Installed before any host exists, so that the services run on the test's clock from their
  // start.
  rt::ScopedClock scoped(clock);
  DiscoveryHost a(lan->a, node_record(1, "Host A"), {.beacon = true, .mdns = false});
  // Subscribed before B exists, so the loss cannot fall before the subscription.
  auto events = a.discovery().subscribe();
  {
    DiscoveryHost b(lan->b, node_record(2, "Host B"), {.beacon = true, .mdns = false});
    // Under the test clock each sends one beacon until time moves.
    ASSERT_TRUE(testing::poll_until([&] { return a.peer(b.record().device_id).has_value(); }, 5s));
  }
  // B is gone. Twenty seconds of silence keep it; the pass after drops it.
  clock.advance(20s);
  clock.advance(5s);
  std::optional<DiscoveryEvent> lost;
  ASSERT_TRUE(testing::poll_until(
      [&] {
        // Empties the queue on each poll and keeps only a loss; other events, such as those of B's
        // arrival, are passed over.
        for (auto e = events.try_recv(); e; e = events.try_recv())
          if (std::holds_alternative<DiscoveryEvent::Lost>(e->value)) lost = *e;
        return lost.has_value();
      },
      5s));
  EXPECT_EQ(std::get<DiscoveryEvent::Lost>(lost->value).device_id, device_id(2));
  EXPECT_FALSE(a.peer(device_id(2)).has_value());
}

// The responder repeats nothing while an instance stays as it is: each
// prune pass renews what it still has resolved, and a withdrawn instance
// ages out like any peer.
TEST_F(DiscoveryLan, AnMdnsPeerIsRenewedWhileAnnouncedAndAgesOutOnceWithdrawn) {
  rt::TestClock clock;
  rt::ScopedClock scoped(clock);
  DiscoveryHost a(lan->a, node_record(1, "Host A"), {.beacon = false, .mdns = true});
  ASSERT_TRUE(a.mdns_result && *a.mdns_result);
  auto events = a.discovery().subscribe();
  const auto b_id = device_id(2);
  {
    DiscoveryHost b(lan->b, node_record(2, "Host B"), {.beacon = false, .mdns = true});
    ASSERT_TRUE(b.mdns_result && *b.mdns_result);
    ASSERT_TRUE(testing::poll_until([&] { return a.peer(b_id).has_value(); }, 20s));
    // Far past the prune age, with nothing new on the link: still there,
    // renewed by the passes.
    const rt::Instant later = clock.now() + 30s;
    // Six steps of 5 seconds reach exactly `later`. An entry last renewed before the steps began
    // is 30 seconds short of it, so the check below passes only if a pass has renewed the peer.
    for (int i = 0; i < 6; ++i) clock.advance(5s);
    ASSERT_TRUE(testing::poll_until(
        [&] {
          auto p = a.peer(b_id);
          return p && p->last_seen >= later;
        },
        10s));
    // Besides checking that B was not lost in between, this empties the queue, so a loss found
    // further down belongs to the withdrawal.
    for (auto e = events.try_recv(); e; e = events.try_recv())
      EXPECT_FALSE(std::holds_alternative<DiscoveryEvent::Lost>(e->value));
  }
  // B withdrew its service as it stopped: the next passes let it age out.
  std::optional<DiscoveryEvent> lost;
  ASSERT_TRUE(testing::poll_until(
      [&] {
        // The clock moves on with every poll, because B's withdrawal reaches A in real time and
        // the number of passes needed afterwards is not known beforehand.
        clock.advance(5s);
        for (auto e = events.try_recv(); e; e = events.try_recv())
          if (std::holds_alternative<DiscoveryEvent::Lost>(e->value)) lost = *e;
        return lost.has_value();
      },
      20s));
  EXPECT_EQ(std::get<DiscoveryEvent::Lost>(lost->value).device_id, b_id);
}

TEST_F(DiscoveryLan, InterfacesOfARealHost) {
  // A virtual adapter and a link-local address beside the link.
  lan->a.ip({"link", "add", "vethd0", "type", "veth", "peer", "name", "vethd1"});
  lan->a.ip({"addr", "add", "172.17.0.1/16", "dev", "vethd0"});
  lan->a.ip({"link", "set", "vethd0", "up"});
  lan->a.ip({"link", "set", "vethd1", "up"});
  lan->a.ip({"addr", "add", "169.254.10.1/16", "dev", LanPair::kInterface});
  // A veth pair's carrier comes up a moment after both ends are set up, and
  // an adapter without one counts as down: read once the kernel says it runs.
  auto [destinations, local] = lan->a.run([] {
    // getifaddrs can list an interface several times, once per address, so any entry with the flag
    // counts. A failed call reads as not running, and the loop below tries again.
    const auto running = [] {
      ifaddrs* list = nullptr;
      if (getifaddrs(&list) != 0) return false;
      bool found = false;
      for (auto* i = list; i; i = i->ifa_next)
        if (std::string_view(i->ifa_name) == "vethd0" && (i->ifa_flags & IFF_RUNNING)) found = true;
      freeifaddrs(list);
      return found;
    };
    // Waits at most 500 times 10 ms, about 5 seconds, then reads the addresses regardless; the
    // comparisons below then decide.
    for (int i = 0; i < 500 && !running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return std::pair(beacon_destinations(kDefaultBeaconPort), local_ipv4_addresses());
  });
  std::vector<std::string> got;
  for (const auto& d : destinations) got.push_back(d.address().to_string() + ":" + std::to_string(d.port()));
  EXPECT_EQ(got, (std::vector<std::string>{"255.255.255.255:47820", "10.47.0.255:47820", "169.254.255.255:47820"}));
  std::vector<std::string> addresses;
  for (const auto& a : local) addresses.push_back(a.to_string());
  EXPECT_EQ(addresses, (std::vector<std::string>{"10.47.0.1", "172.17.0.1", "169.254.10.1"}));
}

TEST_F(DiscoveryLan, WithoutMdnsTheBeaconStillWorks) {
  // Port 5353 held without sharing, for IPv4 and IPv6: the responder cannot start.
  auto holders = lan->a.run([] {
    // Shared so that the sockets stay open after this function returns. The context is the pair's
    // first member because members are destroyed in reverse: the sockets must go before the
    // context they use.
    auto sockets = std::make_shared<std::pair<boost::asio::io_context, std::vector<boost::asio::ip::udp::socket>>>();
    using boost::asio::ip::udp;
    udp::socket s4(sockets->first, udp::v4());
    s4.bind(udp::endpoint(udp::v4(), kMdnsPort));
    udp::socket s6(sockets->first, udp::v6());
    // Without this the IPv6 socket would claim the port for IPv4 too, and its bind would collide
    // with the socket above.
    s6.set_option(boost::asio::ip::v6_only(true));
    s6.bind(udp::endpoint(udp::v6(), kMdnsPort));
    sockets->second.push_back(std::move(s4));
    sockets->second.push_back(std::move(s6));
    return sockets;
  });
  DiscoveryHost a(lan->a, node_record(1, "Host A"), {.beacon = true, .mdns = true});
  ASSERT_TRUE(a.mdns_result.has_value());
  // The start has to fail for the test to mean anything: if the port were still free, the beacon
  // below would not be shown to work alone.
  ASSERT_FALSE(*a.mdns_result);
  EXPECT_EQ(a.mdns_result->error().kind(), MdnsError::Kind::create);
  EXPECT_FALSE(a.mdns_result->error().display().empty());
  ASSERT_TRUE(a.beacon_result && *a.beacon_result);
  DiscoveryHost b(lan->b, node_record(2, "Host B"), {.beacon = true, .mdns = false});
  ASSERT_TRUE(testing::poll_until([&] { return a.peer(b.record().device_id).has_value(); }, 8s));
}

}  // namespace
}  // namespace vhb::discovery
