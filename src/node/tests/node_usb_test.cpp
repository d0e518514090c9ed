// USB cable links between two nodes over loopback, with the real adb client
// and the stand-in adb server between them: the "phone" node's TCP listener
// is where the server's forwards lead, and the server's phone side of a
// reverse rule leads to the PC node's reverse listener.
#include <gtest/gtest.h>

#include "log/capture.hpp"
#include "node/tests/node_fixture.hpp"
#include "node/usb_autoconnect.hpp"
#include "rt/sleep.hpp"
#include "rt/spawn.hpp"
#include "testing/drive.hpp"
#include "testing/fake_adb_server.hpp"
#include "testing/paths.hpp"
#include "transport_tcp/tcp_transport.hpp"

namespace vhb::node::test {
namespace {

constexpr const char* kUsbTestAdb = "/usr/bin/adb";

std::uint16_t tcp_port_of(const transport::PeerEndpoint& endpoint) {
  return endpoint.address.get_if<transport::PeerAddress::Socket>()->addr.port();
}

transport::PeerEndpoint loopback_tcp(std::uint16_t port) {
  return {transport::TransportKind::Tcp,
          transport::PeerAddress::socket(transport::SocketAddress::v4({127, 0, 0, 1}, port))};
}

class UsbTwoNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kUsbTestAdb)) GTEST_SKIP() << "adb is not installed (scripts/setup)";
    ASSERT_TRUE(fake.started()) << fake.error();
    pc.config.usb = UsbSettings{};
    pc.config.usb->adb_path = kUsbTestAdb;
  }
  void TearDown() override {
    if (pc.node) testing::block_on_real(ioc, shutdown_node(*pc.node));
    if (phone.node) testing::block_on_real(ioc, shutdown_node(*phone.node));
  }

  // The phone node up, then the PC node with its device watcher running.
  void start_both() {
    ASSERT_EQ(phone.start(ioc), std::nullopt);
    fake.set_far_end("S1", tcp_port_of(phone.tcp_endpoint()));
    ASSERT_EQ(pc.start(ioc), std::nullopt);
    ASSERT_TRUE(pc.node->usb.provider);
    ASSERT_TRUE(seen("host:track-devices"));
  }
  // The cable in adb's table and one track-devices frame saying so.
  void plug(const std::string& state) {
    if (state.empty()) {
      fake.set_devices({});
      ASSERT_EQ(fake.send_frame(""), 1);
    } else {
      fake.set_devices({{"S1", state, "usb:1-1 model:Pixel_7"}});
      ASSERT_EQ(fake.send_frame("S1\t" + state + "\n"), 1);
    }
  }
  bool seen(const std::string& request) {
    return testing::run_until_real(
        ioc, [&] { return count_requests(request) > 0; }, std::chrono::seconds(10));
  }
  long count_requests(std::string_view prefix) const {
    const auto got = fake.requests();
    return std::count_if(got.begin(), got.end(), [&](const std::string& r) { return r.starts_with(prefix); });
  }
  bool attempt_running() const {
    std::lock_guard lock(pc.node->usb.connecting->lock);
    return !pc.node->usb.connecting->serials.empty();
  }
  bool wait_for(const std::function<bool()>& done) {
    return testing::run_until_real(ioc, done, std::chrono::seconds(20));
  }

  log::CaptureSink capture;
  testing::FakeAdbServer fake{testing::source_file("src/testing/fake_adb_server.py"), kUsbTestAdb};
  boost::asio::io_context ioc;
  TestNode pc{"pc"};
  TestNode phone{"phone"};
};

TEST_F(UsbTwoNodes, ProbeLinksATrustedPhoneThenTheKnownPathAndNoSecondSessionWhileOneLives) {
  pc.seed_trust(phone.info);
  phone.seed_trust(pc.info);
  start_both();
  const auto& phone_id = phone.info.device_id;

  plug("unauthorized");
  wait_for([&] { return count_requests("host:devices-l") > 0; });
  EXPECT_EQ(count_requests("host:forward:"), 0);
  plug("device");
  ASSERT_TRUE(wait_for([&] { return pc.node->connections->session(phone_id).has_value(); }));
  const auto first = *pc.node->connections->session(phone_id);
  EXPECT_EQ(first.transport_kind(), transport::TransportKind::Usb);
  EXPECT_TRUE(capture.find(kUsbLogTarget, "USB cable linked to trusted device"));
  ASSERT_TRUE(wait_for([&] { return !attempt_running(); }));
  const auto stored = pc.node->trust.get(phone_id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->endpoints.front(), usb_endpoint("S1"));
  EXPECT_NE(testing::read_file(pc.data_dir() / "trusted-devices.json").find("adb:S1"), std::string::npos);
  EXPECT_EQ(count_requests("host:forward:"), 1);

  // Out and in again with the session alive: no second session, no dial.
  plug("");
  plug("device");
  ASSERT_TRUE(wait_for([&] { return capture.count(kUsbLogTarget, "USB device already connected") == 1; }));
  ASSERT_TRUE(wait_for([&] { return !attempt_running(); }));
  EXPECT_EQ(count_requests("host:forward:"), 1);
  EXPECT_TRUE(pc.node->connections->session(phone_id)->same_as(first));

  // With the session closed, the next plug-in dials the stored endpoint.
  testing::block_on_real(ioc, pc.node->connections->disconnect(phone_id));
  plug("");
  plug("device");
  ASSERT_TRUE(wait_for([&] { return capture.count(kUsbLogTarget, "connected after USB plug-in") == 1; }));
  ASSERT_TRUE(wait_for([&] { return !attempt_running(); }));
  ASSERT_TRUE(pc.node->connections->session(phone_id));
  EXPECT_FALSE(pc.node->connections->session(phone_id)->same_as(first));
  EXPECT_EQ(count_requests("host:forward:"), 2);
  EXPECT_EQ(capture.count(kUsbLogTarget, "USB cable linked to trusted device"), 1u);
  EXPECT_EQ(pc.node->connections->session(phone_id)->transport_kind(), transport::TransportKind::Usb);

  // Shutdown removes the forward, then the reverse rule.
  const auto forwards = pc.node->usb.provider->forward_rules();
  ASSERT_EQ(forwards.size(), 1u) << ::testing::PrintToString(fake.requests());
  testing::block_on_real(ioc, shutdown_node(*pc.node));
  pc.node.reset();
  const auto got = fake.requests();
  const auto removed_forward =
      std::find(got.begin(), got.end(), "host:killforward:tcp:" + std::to_string(forwards[0].second));
  const auto removed_reverse = std::find(got.begin(), got.end(), "reverse:killforward:tcp:47823");
  ASSERT_NE(removed_forward, got.end());
  ASSERT_NE(removed_reverse, got.end());
  EXPECT_LT(removed_forward, removed_reverse);
}

TEST_F(UsbTwoNodes, UntrustedPhoneStopsTheAttemptAtTheProbeHandshakeWithNoRetry) {
  TestNode other{"other"};
  pc.seed_trust(other.info);
  phone.seed_trust(pc.info);
  start_both();
  plug("device");
  ASSERT_TRUE(wait_for([&] { return capture.count(kUsbLogTarget, "USB auto-connect stopped") > 0; }));
  const auto stopped = capture.find(kUsbLogTarget, "USB auto-connect stopped");
  ASSERT_TRUE(stopped->value("error"));
  EXPECT_TRUE(stopped->value("error")->starts_with("USB probe handshake: ")) << *stopped->value("error");
  ASSERT_TRUE(wait_for([&] { return !attempt_running(); }));
  EXPECT_EQ(count_requests("host:forward:"), 1);
  EXPECT_FALSE(pc.node->connections->session(phone.info.device_id));
  EXPECT_FALSE(pc.node->trust.get(phone.info.device_id));
}

TEST_F(UsbTwoNodes, PhoneStartedLinkArrivesAsUsbAndAnUntrustedLocalClientGetsNoSession) {
  pc.seed_trust(phone.info);
  phone.seed_trust(pc.info);
  pc.config.usb->auto_connect = false;
  start_both();
  plug("device");
  ASSERT_TRUE(wait_for([&] { return pc.node->usb.provider->reverse_rules().size() == 1; }));
  const auto rules = pc.node->usb.provider->reverse_rules();
  ASSERT_EQ(rules.size(), 1u);
  const auto phone_side = fake.phone_port("S1", "tcp:47823");
  ASSERT_NE(phone_side, 0);

  ASSERT_TRUE(phone.node->trust.remember_endpoint(pc.info.device_id, loopback_tcp(phone_side)));
  auto dialled =
      testing::block_on_real(ioc, phone.node->connections->dial_device(pc.info.device_id, rt::never_cancelled()));
  ASSERT_TRUE(dialled) << dialled.error().display();
  ASSERT_TRUE(wait_for([&] { return pc.node->connections->session(phone.info.device_id).has_value(); }));
  const auto at_pc = *pc.node->connections->session(phone.info.device_id);
  EXPECT_EQ(transport::to_string(at_pc.connection()->remote_endpoint()), "usb://adb:S1");
  EXPECT_EQ(at_pc.transport_kind(), transport::TransportKind::Usb);

  // Any local program can reach the rule's host port; the label gives it no trust.
  TestNode stranger{"stranger"};
  stranger.seed_trust(pc.info, {loopback_tcp(rules[0].second)});
  ASSERT_EQ(stranger.start(ioc), std::nullopt);
  auto refused =
      testing::block_on_real(ioc, stranger.node->connections->dial_device(pc.info.device_id, rt::never_cancelled()));
  EXPECT_FALSE(refused);
  EXPECT_FALSE(pc.node->connections->session(stranger.info.device_id));
  ASSERT_TRUE(wait_for([&] { return capture.count(kLogTarget, "inbound session refused") > 0; }));
  EXPECT_EQ(capture.find(kLogTarget, "inbound session refused")->value("remote"),
            std::optional<std::string>("usb://adb:S1"));
  testing::block_on_real(ioc, shutdown_node(*stranger.node));
}

TEST_F(UsbTwoNodes, StartUpThatFailsAfterTheUsbStepStopsTheWatcher) {
  ASSERT_EQ(phone.start(ioc), std::nullopt);
  pc.config.tcp_port = tcp_port_of(phone.tcp_endpoint());  // taken
  auto error = pc.start(ioc);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->rfind("transport: ", 0), 0u) << *error;
  // No track-devices left running: the provider was stopped with the start-up.
  ASSERT_TRUE(wait_for([&] { return fake.send_frame("") == 0; }));
  testing::run_until_real(
      ioc, [] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(fake.send_frame(""), 0);
}

// With no cable seen there is no rule to remove, so nothing in the stop
// gives the watcher a turn: the shutdown must still end its "track-devices"
// child before it joins the worker that runs it.
TEST_F(UsbTwoNodes, ShutdownWithNoRulesEndsTheWatcherBeforeJoiningTheWorkers) {
  ASSERT_EQ(pc.start(ioc), std::nullopt);
  ASSERT_TRUE(seen("host:track-devices"));
  testing::block_on_real(ioc, shutdown_node(*pc.node));
  pc.node.reset();
  ASSERT_TRUE(wait_for([&] { return fake.send_frame("") == 0; }));
}

TEST_F(UsbTwoNodes, UsbStopRemovesTheRulesInstalledAndClosesTheReverseListener) {
  fake.set_devices({{"S1", "device"}});
  transport::TransportRegistry registry;
  rt::WorkerPool pool(2);
  UsbSettings settings = *pc.config.usb;
  settings.watch_devices = false;
  auto usb = testing::block_on_real(ioc, start_usb(ioc.get_executor(), settings, registry, pool));
  ASSERT_TRUE(usb.provider);
  ASSERT_TRUE(usb.reverse_listener);
  auto forwarded = testing::block_on_real(ioc, usb.provider->ensure_forward("S1", false));
  ASSERT_TRUE(forwarded) << forwarded.error().display();
  testing::block_on_real(ioc, usb.provider->reconcile_devices(
                                  {transport_usb::AdbDevice{"S1", transport_usb::DeviceState::Kind::Device, {}, {}}}));
  ASSERT_EQ(usb.provider->reverse_rules().size(), 1u);
  testing::block_on_real(ioc, stop_usb(usb));
  EXPECT_FALSE(usb.provider);
  EXPECT_FALSE(usb.reverse_listener);
  EXPECT_EQ(count_requests("host:killforward:tcp:" + std::to_string(*forwarded)), 1);
  EXPECT_EQ(count_requests("reverse:killforward:tcp:47823"), 1);
  testing::block_on_real(ioc, stop_usb(usb));  // twice is harmless
  pool.join();
}

// The same pair under the test clock: the phone's app answers only from a
// given moment on (before it, the server's forwards lead nowhere).
class UsbTimedNodes : public UsbTwoNodes {
 protected:
  void TearDown() override {
    for (auto* n : {&pc, &phone}) {
      if (n->node) testing::block_on(ioc, clock, shutdown_node(*n->node), kGrace);
      n->node.reset();
    }
  }
  // Runs until `at` after `from` on the test clock; the moments the number
  // of forward requests changed are added to `tries`.
  void run_to(rt::Instant from, rt::Duration at) {
    bool reached = false;
    auto timer = rt::spawn(ioc.get_executor(), [](rt::Instant until, bool* out) -> rt::Task<void> {
      (void)co_await rt::sleep_for(until - rt::clock().now());
      *out = true;
    }(from + at, &reached));
    testing::run_until(
        ioc, clock,
        [&] {
          const auto forwards = count_requests("host:forward:");
          if (forwards != last_forwards) {
            // A try makes its forward requests within moments; tries are seconds apart.
            const auto now = clock.now() - from;
            if (tries.empty() || now - last_change > std::chrono::seconds(1)) tries.push_back(now);
            last_change = now;
            last_forwards = forwards;
          }
          if (!reached_at && pc.node->connections->session(phone.info.device_id)) reached_at = clock.now() - from;
          return reached;
        },
        std::chrono::hours(1), kGrace);
  }
  // Whether a phone answering `late` after its plug-in gets its session.
  bool reached_when_answering_after(rt::Duration late) {
    pc.seed_trust(phone.info);
    phone.seed_trust(pc.info);
    // No track-devices: a child that runs for good would hold the clock
    // (it waits for work on the pool); the table is filled here instead.
    pc.config.usb->watch_devices = false;
    EXPECT_EQ(phone.start(ioc), std::nullopt);
    EXPECT_EQ(pc.start(ioc), std::nullopt);
    fake.set_devices({{"S1", "device"}});
    const auto from = clock.now();
    auto plugging = pc.node->usb.provider->reconcile_devices(
        {transport_usb::AdbDevice{"S1", transport_usb::DeviceState::Kind::Device, {}, {}}});
    rt::spawn(ioc.get_executor(), std::move(plugging));
    run_to(from, late);
    fake.set_far_end("S1", tcp_port_of(phone.tcp_endpoint()));
    run_to(from, std::chrono::seconds(60));
    EXPECT_FALSE(attempt_running());
    return pc.node->connections->session(phone.info.device_id).has_value();
  }

  // The stand-in adb server is another process: on a loaded machine its
  // answer can take longer than a few milliseconds of real time, and the
  // test clock must not move on to the next try's timer meanwhile.
  static constexpr std::chrono::milliseconds kGrace{100};
  rt::TestClock clock;
  rt::ScopedClock scoped{clock};
  long last_forwards = 0;
  rt::Duration last_change{};
  std::optional<rt::Duration> reached_at;
  std::vector<rt::Duration> tries;
};

TEST_F(UsbTimedNodes, PhoneAnsweringAtTenSecondsIsReachedByTheLastTry) {
  EXPECT_TRUE(reached_when_answering_after(std::chrono::seconds(10)));
  // Three failed tries, each with a fresh forward; the last one reuses it.
  const std::vector<rt::Duration> expected = {std::chrono::seconds(0), std::chrono::seconds(2),
                                              std::chrono::seconds(7)};
  ASSERT_EQ(tries.size(), expected.size());
  for (std::size_t i = 0; i < tries.size(); ++i) {
    EXPECT_GE(tries[i], expected[i]) << i;
    EXPECT_LT(tries[i] - expected[i], std::chrono::milliseconds(500)) << i;
  }
  ASSERT_TRUE(reached_at);
  // The last try starts at 22 s. The handshake runs on real sockets while the
  // test clock may skip to the next timer when they are slow, so the bound
  // after it is loose: any moment before a phone answering at 30 s is fine.
  EXPECT_GE(*reached_at, std::chrono::seconds(22));
  EXPECT_LT(*reached_at, std::chrono::seconds(30));
}

TEST_F(UsbTimedNodes, PhoneAnsweringAtThirtySecondsIsNotReached) {
  EXPECT_FALSE(reached_when_answering_after(std::chrono::seconds(30)));
  EXPECT_EQ(tries.size(), 4u) << ::testing::PrintToString(tries);
}

}  // namespace
}  // namespace vhb::node::test
