// Start-up and the node API on one node: failures and what they leave
// behind, the policy in force, audit entries of grant changes and revocation,
// the endpoint lists and the event channel.
#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "audit/audit_log.hpp"
#include "connection/connection_manager.hpp"
#include "feature/activity_report.hpp"
#include "feature/transfer_feature.hpp"
#include "identity/stored_identity.hpp"
#include "log/capture.hpp"
#include "node/node_callbacks.hpp"
#include "node/tests/node_fixture.hpp"
#include "node/webrtc_start.hpp"
#include "testing/temp_dir.hpp"
#include "rt/spawn.hpp"
#include "testing/drive.hpp"
#include "testing/scoped_env.hpp"
#include "transport_tcp/tcp_transport.hpp"

namespace vhb::node::test {
namespace {

namespace fs = std::filesystem;
using protocol::Capability;

using testing::ScopedEnv;

// Binding to port 0 lets the system choose the number. The socket closes on return, so the port is
// free for the node to bind, but nothing holds it until then.
std::uint16_t free_udp_port() {
  boost::asio::io_context ioc;
  boost::asio::ip::udp::socket s(ioc, boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return s.local_endpoint().port();
}

// Tries to bind the port and lets it go again on return, so it can be polled without occupying the
// port itself.
bool udp_port_free(std::uint16_t port) {
  boost::asio::io_context ioc;
  boost::asio::ip::udp::socket s(ioc);
  boost::system::error_code ec;
  s.open(boost::asio::ip::udp::v4(), ec);
  // This overwrites the error of open. Nothing is lost, because binding a socket that did not open
  // fails as well.
  s.bind(boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port), ec);
  return !ec;
}

TEST(NodeStart, DataFolderThatCannotBeCreatedFailsWithIoBeforeAnythingIsRead) {
  boost::asio::io_context ioc;
  TestNode node{"io"};
  // A regular file in the middle of the path makes creating the folder fail for every user, root
  // included, which a missing permission would not.
  testing::write_file(node.dir / "file", "not a folder");
  node.config.data_dir = node.dir / "file" / "data";
  // The constructor has already put an identity through the key protector, so the count is
  // compared with its value at this point and not with zero.
  const auto stores_before = node.keys->store_count();
  auto error = node.start(ioc);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->rfind("io: ", 0), 0u) << *error;
  EXPECT_EQ(node.keys->store_count(), stores_before);
}

TEST(NodeStart, PartialTransfersThatCannotBePrunedAreLoggedOnceAndStartUpGoesOn) {
  boost::asio::io_context ioc;
  TestNode node{"prune"};
  fs::create_directories(node.config.download_dir);
  fs::create_directories(node.config.data_dir);
  fs::permissions(node.config.data_dir, fs::perms::owner_all);
  const fs::path partial = partial_transfers_dir(node.config);
  // A file stands where the folder of partial transfers is looked for, so going through it fails
  // with not_a_directory. The download and data folders exist, which leaves this as the prepared
  // failure.
  testing::write_file(partial, "not a folder");
  // The sink has to exist before start, since the warning is written during it.
  log::CaptureSink log(log::Level::warn);
  ASSERT_EQ(node.start(ioc), std::nullopt);
  EXPECT_EQ(log.count(kLogTarget, "partial transfers not pruned"), 1u);
  const auto line = log.find(kLogTarget, "partial transfers not pruned");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->value("path"), partial.string());
  EXPECT_EQ(line->value("error"), std::make_error_code(std::errc::not_a_directory).message());
  testing::block_on_real(ioc, shutdown_node(*node.node));
}

TEST(NodeStart, TakenPortFailsWithTransportAndClosesTheListenersOpenedBefore) {
  boost::asio::io_context ioc;
  transport_tcp::TcpTransport tcp;
  // Port 0 gives a listener on a port chosen by the system. It stays open during the node's start,
  // so the same number given as tcp_port cannot be bound.
  transport::PeerEndpoint any{transport::TransportKind::Tcp,
                              transport::PeerAddress::socket(transport::SocketAddress::v4({127, 0, 0, 1}, 0))};
  auto taken = testing::block_on_real(ioc, tcp.listen(any));
  ASSERT_TRUE(taken);
  const auto taken_port = (*taken)->local_endpoint().address.get_if<transport::PeerAddress::Socket>()->addr.port();

  TestNode node{"busy"};
  // The QUIC port is fixed beforehand because a failed start leaves no node to ask for it, and the
  // test must know which port to probe afterwards.
  const std::uint16_t quic_port = free_udp_port();
  node.config.quic_port = quic_port;
  node.config.tcp_port = taken_port;
  auto error = node.start(ioc);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->rfind("transport: ", 0), 0u) << *error;
  // The QUIC listener that was already open has been closed again.
  testing::run_until_real(
      ioc, [&] { return udp_port_free(quic_port); }, std::chrono::seconds(5));
  // The wait above ends as soon as the port is free or after five seconds, and its result is not
  // looked at. This last probe decides the test.
  EXPECT_TRUE(udp_port_free(quic_port));
  testing::block_on_real(ioc, (*taken)->close());
}

TEST(NodeStart, BrokenMachinePolicyFileGivesTheRestrictivePolicyAndItsProblem) {
  boost::asio::io_context ioc;
  TestNode node{"policy"};
  testing::write_file(node.dir / "policy.json", "{ this is not json");
  // Set before start, because the policy file is looked up through this variable while the node
  // starts.
  ScopedEnv env("VHB_POLICY_FILE", (node.dir / "policy.json").string());
  ASSERT_EQ(node.start(ioc), std::nullopt);
  ASSERT_EQ(node.node->policy_problems.size(), 1u);
  EXPECT_EQ(node.node->policy_problems[0].rfind("machine policy: ", 0), 0u) << node.node->policy_problems[0];
  // No audit/enabled file is written here, unlike in OneNode, and auditing is on all the same.
  EXPECT_TRUE(node.node->audit->enabled());
  // The fallback policy does not refuse everything: the camera is turned off, while file transfer
  // below stays allowed.
  auto refused = node.node->ensure_allowed(Capability::Camera);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "camera is turned off by your organisation's policy");
  EXPECT_TRUE(node.node->ensure_allowed(Capability::FileTransfer));
  testing::block_on_real(ioc, shutdown_node(*node.node));
}

TEST(NodeStart, NoListenersMeansNoEndpointsAndAnEmptyTransportList) {
  boost::asio::io_context ioc;
  TestNode node{"quiet"};
  // No value means no TCP listener at all, which differs from port 0, where the system chooses
  // one.
  node.config.tcp_port = std::nullopt;
  ASSERT_EQ(node.start(ioc), std::nullopt);
  EXPECT_TRUE(node.node->listeners.empty());
  EXPECT_TRUE(node.node->local_endpoints().empty());
  // Quic and Tcp are reported as true although nothing listens, so the flag does not say that a
  // listener exists. Usb is false because the configuration leaves it off.
  const std::vector<TransportStatus> expected = {{transport::TransportKind::Quic, true},
                                                 {transport::TransportKind::Tcp, true},
                                                 {transport::TransportKind::Usb, false}};
  EXPECT_EQ(node.node->transport_status(), expected);
  EXPECT_EQ(node.node->usb.unavailable_reason, std::string(kUsbOffReason));
  testing::block_on_real(ioc, shutdown_node(*node.node));
}

TEST(NodeStart, ARefusedRendezvousUrlLeavesWebRtcOutAndStartUpGoesOn) {
  boost::asio::io_context ioc;
  TestNode node{"rvbad"};
  node.config.rendezvous_url = "http://rv.example";
  log::CaptureSink log(log::Level::warn);
  ASSERT_EQ(node.start(ioc), std::nullopt);
  const auto line = log.find(kLogTarget, "rendezvous disabled");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->value("error"), "the rendezvous URL must use https");
  // The transport must be missing in all three places: the node's own handle, the registry used
  // for dialling and the list of listeners. One left behind would offer a way that cannot work.
  EXPECT_FALSE(node.node->webrtc);
  EXPECT_FALSE(node.node->registry->get(transport::TransportKind::WebRtc));
  for (const auto& listener : node.node->listeners)
    EXPECT_NE(listener->local_endpoint().kind, transport::TransportKind::WebRtc);
  testing::block_on_real(ioc, shutdown_node(*node.node));
}

TEST(NodeStart, ARendezvousServiceGivesTheWebRtcTransportAndItsListenerAfterTheOthers) {
  // Plain http is accepted for this loopback address, while the test above sees it refused for
  // another host. The test runs no service here, so start does not depend on an answer from one.
  const std::string url = "http://127.0.0.1:9";
  for (const bool listen : {true, false}) {
    boost::asio::io_context ioc;
    TestNode node{listen ? "rvlisten" : "rvquiet"};
    node.config.rendezvous_url = url;
    node.config.rendezvous_listen = listen;
    ASSERT_EQ(node.start(ioc), std::nullopt);
    ASSERT_TRUE(node.node->webrtc);
    const auto status = node.node->transport_status();
    // Expected in both rounds: rendezvous_listen decides only about the listener, and the
    // transport itself is there either way.
    EXPECT_NE(std::find(status.begin(), status.end(), TransportStatus{transport::TransportKind::WebRtc, true}),
              status.end());
    const auto own = transport::rendezvous_endpoint(url, node.node->identity->info.public_key);
    if (listen) {
      // The order matters for the next line, which takes the last listener to be the WebRTC one.
      ASSERT_EQ(node.node->listeners.size(), 2u) << "TCP, then WebRTC";
      EXPECT_EQ(node.node->listeners.back()->local_endpoint(), own);
    } else {
      ASSERT_EQ(node.node->listeners.size(), 1u);
      // The one listener left is TCP, so its endpoint must differ from the rendezvous endpoint
      // built from this node's key.
      EXPECT_NE(node.node->listeners.back()->local_endpoint(), own);
    }
    testing::block_on_real(ioc, shutdown_node(*node.node));
  }
}

TEST(NodeStart, WebRtcAnswersAndWatchesTheTrustedDevicesThatAreNotBlocked) {
  testing::TempDir dir;
  auto store = trust::TrustStore::open(dir.path() / "trusted-devices.json");
  ASSERT_TRUE(store);
  // The result is a function over the store, not a list. It is made while the store is empty and
  // called again after the inserts, which shows that it does not keep an early answer.
  auto keys = trusted_keys_of(*store);
  EXPECT_TRUE(keys().empty());
  std::vector<identity::DeviceInfo> devices;
  for (const char* name : {"one", "two", "three"}) {
    auto made = identity::generate_identity(name, identity::DeviceType::Phone, identity::Platform::Android);
    ASSERT_TRUE(made);
    devices.push_back(made->info);
    ASSERT_TRUE(store->insert(made->info, {}));
  }
  // Blocking the middle device of three leaves one on each side of it in insertion order, so two
  // keys must remain.
  ASSERT_TRUE(store->set_blocked(devices[1].device_id, true));
  // Built from the store's list and not from devices, because the keys are expected in the store's
  // order, which need not be the order of insertion.
  std::vector<transport_webrtc::PublicKey> expected;
  for (const auto& d : store->list()) {
    if (d.info.device_id != devices[1].device_id) expected.push_back(d.info.public_key);
  }
  EXPECT_EQ(keys(), expected) << "read at each call, in the store's order";
  // Without this, two empty lists would also have compared equal above.
  ASSERT_EQ(expected.size(), 2u);
}

TEST(NodeStart, WithoutAdbUsbIsUnavailableRegisteredAndNotImplemented) {
  boost::asio::io_context ioc;
  TestNode node{"no-adb"};
  // Settings that are present turn USB on, so the missing adb is the reason for its absence here,
  // not the configuration.
  node.config.usb = UsbSettings{};
  node.config.usb->adb_path = node.data_dir() / "no-such-adb";
  ASSERT_EQ(node.start(ioc), std::nullopt);
  EXPECT_EQ(node.node->usb.unavailable_reason, transport_usb::AdbError::not_found().display());
  EXPECT_FALSE(node.node->usb.provider);
  // A transport is registered even without adb. A dial to a USB endpoint therefore gets an error
  // that explains itself instead of finding no transport.
  auto usb = node.node->registry->get(transport::TransportKind::Usb);
  ASSERT_TRUE(usb);
  EXPECT_FALSE(usb->info().implemented);
  const transport::PeerEndpoint phone{transport::TransportKind::Usb, transport::PeerAddress::usb("adb:S1")};
  auto connected = testing::block_on_real(ioc, usb->connect(phone, rt::never_cancelled()));
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().display(), "transport usb is not implemented in this build");
  testing::block_on_real(ioc, shutdown_node(*node.node));
}

TEST(NodeStart, UsbOffByTheVariableRunsNoAdbAndShowsWhy) {
  boost::asio::io_context ioc;
  TestNode node{"usb-off"};
  // An adb that would leave a mark if anything ran it.
  const auto adb = node.dir / "adb";
  testing::write_file(adb, "#!/bin/sh\necho \"$*\" >> '" + (node.dir / "adb-ran").string() + "'\n");
  std::filesystem::permissions(adb, std::filesystem::perms::owner_all);
  // Both variables are set before usb_transport_setting is called, which turns them into the
  // configuration. The off value wins over the adb path: no settings come back.
  ScopedEnv marked("VHB_ADB", adb.string());
  ScopedEnv off(kUsbVariable, "off");
  node.config.usb = usb_transport_setting();
  ASSERT_FALSE(node.config.usb);
  ASSERT_EQ(node.start(ioc), std::nullopt);
  EXPECT_EQ(node.node->usb.unavailable_reason, std::string(kUsbOffReason));
  EXPECT_FALSE(node.node->usb.provider);
  // The condition is never true, so the context runs for the full 200 ms. This gives an adb
  // started late the time to leave its mark.
  testing::run_until_real(
      ioc, [] { return false; }, std::chrono::milliseconds(200));
  testing::block_on_real(ioc, shutdown_node(*node.node));
  // Looked at after shutdown, so that an adb run while the node stops would be noticed too.
  EXPECT_FALSE(std::filesystem::exists(node.dir / "adb-ran"));
}

// An identity stored by an earlier build says "windows": the node announces
// this system's platform from then on and keeps it, with the same key, id,
// name and creation time; a peer that paired with the old description still
// trusts it and is told the new platform in the handshake.
TEST(NodeStart, AnIdentityStoredWithAnotherPlatformIsBroughtToThisOneAndStaysTrusted) {
  boost::asio::io_context ioc;
  TestNode a{"alpha"};
  TestNode b{"beta"};
  // Two levels are checked: the outer one is false when loading failed, the inner one when no
  // identity is stored.
  auto stored = identity::load_identity(*a.keys);
  ASSERT_TRUE(stored && *stored);
  identity::LocalIdentity old = std::move(**stored);
  old.info.platform = identity::Platform::Windows;
  ASSERT_TRUE(identity::save_identity(old, *a.keys));
  // Must come before b is seeded, so that b's trust file holds the old description with the
  // Windows platform.
  a.info = old.info;
  a.seed_trust(b.info);
  b.seed_trust(a.info);
  ASSERT_EQ(a.start(ioc), std::nullopt);
  ASSERT_EQ(b.start(ioc), std::nullopt);

  identity::DeviceInfo expected = old.info;
  expected.platform = identity::kThisPlatform;
  // On a Windows build the old and new descriptions would be equal and the test would prove
  // nothing, so it stops here.
  ASSERT_NE(expected.platform, identity::Platform::Windows);
  EXPECT_EQ(a.node->identity->info, expected);
  // Read back from the key store, which shows that the change was saved and not only made in the
  // running node.
  auto reloaded = identity::load_identity(*a.keys);
  ASSERT_TRUE(reloaded && *reloaded);
  EXPECT_EQ((*reloaded)->info, expected);

  ASSERT_TRUE(b.node->trust.remember_endpoint(a.info.device_id, a.tcp_endpoint()));
  auto session = testing::block_on_real(ioc, b.node->connections->connect(a.info.device_id, rt::never_cancelled(), 1));
  ASSERT_TRUE(session) << session.error().display();
  // b's trust file was seeded with the old platform, so a match with the new one shows that the
  // session carries what the handshake said.
  EXPECT_EQ(session->peer(), expected);
  for (auto* n : {&a, &b}) testing::block_on_real(ioc, shutdown_node(*n->node));
}

// One running node that trusts two others. Those two are never started: the tests need only their
// identities, which exist from construction.
class OneNode : public ::testing::Test {
 protected:
  void SetUp() override {
    a.seed_trust(peer.info);
    a.seed_trust(other.info);
    // The trust file and the empty marker that turns auditing on are both laid down before start,
    // so the node finds them as it comes up.
    std::filesystem::create_directories(a.data_dir() / "audit");
    testing::write_file(a.data_dir() / "audit" / "enabled", "");
    ASSERT_EQ(a.start(ioc), std::nullopt);
  }
  void TearDown() override { testing::block_on_real(ioc, shutdown_node(*a.node)); }

  boost::asio::io_context ioc;
  TestNode a{"alpha"};
  TestNode peer{"peer"};
  TestNode other{"other"};
};

TEST_F(OneNode, GrantChangesAndRevocationWriteTheirAuditEntries) {
  ASSERT_TRUE(a.node->audit->enabled());
  ASSERT_TRUE(
      testing::block_on_real(ioc, a.node->set_grant(peer.info.device_id, Capability::Camera, trust::Grant::Ask)));
  // After this the device is no longer known, so the two calls that follow, a grant change and a
  // second revocation, must fail.
  ASSERT_TRUE(testing::block_on_real(ioc, a.node->revoke_device(peer.info.device_id)));
  auto unknown =
      testing::block_on_real(ioc, a.node->set_grant(peer.info.device_id, Capability::Camera, trust::Grant::Allow));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display().rfind("trust: ", 0), 0u) << unknown.error().display();
  EXPECT_FALSE(testing::block_on_real(ioc, a.node->revoke_device(peer.info.device_id)));

  // Asks for more entries than are expected, so that one written by a failed call would show up in
  // the count.
  auto entries = a.node->audit->recent_audit_entries(10);
  // Sorting by sequence number makes the checks below independent of the order in which the log
  // returns its entries.
  std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.seq < y.seq; });
  // Four calls were made, but only the two that succeeded are recorded. Seeding the trust file
  // leaves no entry either.
  ASSERT_EQ(entries.size(), 2u);
  const std::string id = identity::encode_device_id(peer.info.device_id);
  EXPECT_EQ(entries[0].kind, "grant_changed");
  EXPECT_EQ(entries[0].peer, id);
  EXPECT_EQ(entries[0].detail.dump(), R"({"capability":"camera","grant":"ask"})");
  EXPECT_EQ(entries[1].kind, "revoked");
  EXPECT_EQ(entries[1].peer, id);
  EXPECT_EQ(entries[1].detail.dump(), "{}");
  EXPECT_FALSE(a.node->trust.get(peer.info.device_id));
}

TEST_F(OneNode, SelectorsResolveToOneTrustedDeviceOrNameTheSelector) {
  const std::string id = identity::encode_device_id(peer.info.device_id);
  auto found = a.node->resolve_device(id);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, peer.info.device_id);
  // The spaces around the name must come back in the message: the selector is reported as it was
  // given.
  auto none = a.node->resolve_device(" nobody ");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "unknown device: " + std::string(" nobody "));
}

TEST_F(OneNode, RenameSelfStoresTheCleanedNameAndLeavesTheRunningIdentity) {
  // The name consists of control characters only, so cleaning leaves nothing and the placeholder
  // name is stored.
  ASSERT_TRUE(testing::block_on_real(ioc, a.node->rename_self("\x01\x02")));
  auto stored = identity::load_identity(*a.keys);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->info.device_name, "Unnamed device");
  EXPECT_EQ(a.node->identity->info.device_name, "alpha");
}

TEST_F(OneNode, ListenerOnAnyAddressIsOfferedOnEveryLocalAddress) {
  const auto endpoints = a.node->local_endpoints();
  ASSERT_EQ(endpoints.size(), 1u);  // bound to 127.0.0.1: taken as it is
  EXPECT_EQ(endpoints[0], a.tcp_endpoint());
  // A list that is present but empty counts as not set, and the node falls back to its local
  // endpoints.
  a.node->config.advertised_endpoints = std::vector<transport::PeerEndpoint>{};
  EXPECT_EQ(a.node->advertised_endpoints(), endpoints);
  const transport::PeerEndpoint fixed{transport::TransportKind::Tcp,
                                      transport::PeerAddress::socket(transport::SocketAddress::v4({10, 1, 2, 3}, 9))};
  // A list with entries replaces the local endpoints instead of adding to them, so the TCP
  // listener's own endpoint is gone from the result.
  a.node->config.advertised_endpoints = std::vector<transport::PeerEndpoint>{fixed};
  EXPECT_EQ(a.node->advertised_endpoints(), std::vector<transport::PeerEndpoint>{fixed});
}

TEST_F(OneNode, SlowSubscriberIsToldHowManyEventsItMissedAndReadsOn) {
  auto slow = a.node->subscribe();
  // One event more than the channel holds pushes out the oldest. Event 1 is lost, the receiver is
  // told that it missed one, and the next read gives event 2.
  for (std::uint64_t i = 1; i <= kNodeEventChannelCapacity + 1; ++i) {
    a.node->emit(NodeEvent{NodeEvent::SnippetsSynced{peer.info.device_id, i}});
  }
  auto first = slow.try_recv();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, rt::BroadcastError::Kind::lagged);
  EXPECT_EQ(first.error().missed, 1u);
  auto next = slow.try_recv();
  ASSERT_TRUE(next);
  EXPECT_EQ(std::get<NodeEvent::SnippetsSynced>(next->value).changed, 2u);
  a.node->emit(NodeEvent{NodeEvent::SnippetsSynced{peer.info.device_id, 0}});
  // Reading event 2 left one place free, and the event just emitted fills it. The channel is full
  // again but nothing more is lost, so exactly its capacity is read.
  EXPECT_EQ(drain(slow).size(), kNodeEventChannelCapacity);
}

TEST_F(OneNode, DiscoveredDevicesAreListedWithTheirTrustAndTheSourceOffersRendezvous) {
  EXPECT_TRUE(describe_discovered({}, a.node->trust).empty());
  discovery::DiscoveredPeer seen;
  seen.info.device_id = peer.info.device_id;
  seen.info.name = "peer";
  seen.source = discovery::DiscoverySource::Mdns;
  discovery::DiscoveredPeer stranger;
  // A temporary node is made just for its id, which a's trust store does not contain.
  stranger.info.device_id = TestNode("stranger").info.device_id;
  stranger.info.name = "stranger";
  stranger.endpoints.push_back(a.tcp_endpoint());
  auto listed = describe_discovered({seen, stranger}, a.node->trust);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].source, "Mdns");
  EXPECT_TRUE(listed[0].trusted);
  EXPECT_TRUE(listed[0].endpoints.empty());
  // The source of stranger was never set, so this is the default value of the record.
  EXPECT_EQ(listed[1].source, "Beacon");
  EXPECT_FALSE(listed[1].trusted);
  EXPECT_EQ(listed[1].endpoints, std::vector<std::string>{transport::to_string(a.tcp_endpoint())});

  // The peer was seeded without endpoints and discovery has not been told of it, so the rendezvous
  // address is the only one the source can give.
  auto source = node_endpoint_source(std::string("https://rv.example"), a.node->trust, *a.node->discovery);
  const auto endpoints = source(peer.info.device_id);
  ASSERT_EQ(endpoints.size(), 1u);
  EXPECT_EQ(endpoints[0].kind, transport::TransportKind::WebRtc);
  EXPECT_EQ(transport::to_string(endpoints[0]).size(), std::string("webrtc://https://rv.example/").size() + 64);
  // A configured service is not enough: a device outside the trust store gets no rendezvous
  // endpoint.
  EXPECT_TRUE(source(stranger.info.device_id).empty());
  auto without = node_endpoint_source(std::nullopt, a.node->trust, *a.node->discovery);
  EXPECT_TRUE(without(peer.info.device_id).empty());
}

TEST_F(OneNode, CallbacksPublishOneEventEachAndTheProgressRelayKeepsEveryReport) {
  // Subscribed before the first report, because the receiver gets only what is published from then
  // on.
  auto events = a.node->subscribe();
  // Each report function returns a callback bound to the device, which is called at once with the
  // value to publish.
  feature::report_remote_input_active(a.node->feature_context(), peer.info.device_id)(true);
  feature::report_camera_active(a.node->feature_context(), peer.info.device_id)(false);
  report_backup_progress(a.node->events, peer.info.device_id)(3, 9);
  auto [tx, rx] = rt::unbounded_channel<transfer::TransferProgress>();
  for (std::uint64_t i = 1; i <= 3; ++i) {
    transfer::TransferProgress report;
    report.transfer_id = "t";
    report.peer = peer.info.device_id;
    report.bytes_done = i;
    // The channel has no bound, so all three sends finish although nothing receives yet.
    ASSERT_TRUE(testing::block_on_real(ioc, tx.send(std::move(report))));
  }
  { auto gone = std::move(tx); }
  // The sender was destroyed just before, which closes the channel. The relay still passes on the
  // three queued reports and then ends; with a sender alive it would go on waiting.
  auto relay =
      rt::spawn(ioc.get_executor(), feature::relay_incoming_progress(a.node->feature_context(), std::move(rx)));
  ASSERT_TRUE(testing::run_until_real(ioc, [&] { return relay.is_finished(); }));
  const auto got = drain(events);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0], (NodeEvent{NodeEvent::RemoteInputActive{peer.info.device_id, true}}));
  EXPECT_EQ(got[1], (NodeEvent{NodeEvent::CameraActive{peer.info.device_id, false}}));
  EXPECT_EQ(got[2], (NodeEvent{NodeEvent::BackupProgress{peer.info.device_id, 3, 9}}));
  for (std::uint64_t i = 1; i <= 3; ++i) {
    // The three callbacks fill places 0 to 2, so report i is at 2 + i: the first at 3, the last at
    // 5. Distinct byte counts show that none was merged or dropped.
    EXPECT_EQ(std::get<transfer::TransferProgress>(got[2 + i].value).bytes_done, i);
  }
}

TEST_F(OneNode, SensitiveContentCheckFollowsThePolicyInForce) {
  // Made once, under the first policy. The same function must refuse after the policy is replaced,
  // so it may not keep the policy it was made with.
  auto check = check_sensitive_content(a.node);
  const std::string card = "card 4111 1111 1111 1111";
  EXPECT_TRUE(check(card));
  // The snapshot is a separate value: editing it changes nothing in the node until replace puts it
  // in force.
  auto strict = a.node->policy.snapshot();
  strict.clipboard_block = {"credit_card"};
  a.node->policy.replace(strict);
  auto refused = check(card);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("blocked by your organisation's policy (", 0), 0u) << refused.error();
  auto text = a.node->check_text_policy(card);
  ASSERT_FALSE(text);
  // Both ways to the check must give the same words, so a user reads one message whichever of them
  // refused the text.
  EXPECT_EQ(text.error().display(), refused.error());
}

}  // namespace
}  // namespace vhb::node::test
