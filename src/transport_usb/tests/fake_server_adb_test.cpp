// The real adb client against the stand-in adb server: the requests adb
// makes for each command the provider runs, device lists and track-devices
// frames as the device watcher reads them, and the rules removed at the end.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "testing/drive.hpp"
#include "testing/fake_adb_server.hpp"
#include "testing/paths.hpp"
#include "transport_usb/usb_provider.hpp"

namespace vhb::transport_usb {
namespace {

constexpr const char* kDebianAdb = "/usr/bin/adb";

struct FakeServerRig {
  testing::FakeAdbServer fake{testing::source_file("src/testing/fake_adb_server.py"), kDebianAdb};
  boost::asio::io_context ioc;
  rt::WorkerPool pool{2};
  std::shared_ptr<AdbClient> client = std::make_shared<AdbClient>(kDebianAdb, process_adb_exec(pool));
  // Null until start(), which lets a test set devices and config first, and null again once a test
  // has stopped the provider itself.
  std::shared_ptr<UsbProvider> provider;

  void start(UsbConfig config) { provider = UsbProvider::start(ioc.get_executor(), client, std::move(config)); }
  // Drives the loop until the request has been recorded at least `times` times over the whole run,
  // or gives false after ten real seconds.
  bool seen(const std::string& request, int times = 1) {
    return testing::run_until_real(
        ioc,
        [&] {
          const auto got = fake.requests();
          return std::count(got.begin(), got.end(), request) >= times;
        },
        std::chrono::seconds(10));
  }
  // Order matters: the rules are removed while the server can still answer, the provider is
  // released, the loop runs 50 ms more so that ending tasks can finish, and only then is the pool
  // joined.
  ~FakeServerRig() {
    if (provider) {
      testing::block_on_real(ioc, provider->stop_and_remove_rules());
      provider.reset();
    }
    testing::run_until_real(
        ioc, [] { return false; }, std::chrono::milliseconds(50));
    pool.join();
  }
};

TEST(FakeAdbServerClient, ListingForwardReverseAndRemovalsAsAdbSendsThem) {
  if (!std::filesystem::exists(kDebianAdb)) GTEST_SKIP() << "adb is not installed (scripts/setup)";
  FakeServerRig rig;
  ASSERT_TRUE(rig.fake.started()) << rig.fake.error();
  rig.fake.set_devices({{"S1", "device", "usb:1-1 product:p model:Pixel_7 device:d transport_id:1"}});
  UsbConfig config;
  // With the watcher running, its own track-devices and listing requests would mix into the exact
  // sequence compared below. The test calls reconcile_devices by hand instead.
  config.watch_devices = false;
  rig.start(config);

  auto listed = testing::block_on_real(rig.ioc, rig.client->list_devices());
  ASSERT_TRUE(listed) << listed.error().display();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].serial, "S1");
  EXPECT_EQ((*listed)[0].state, DeviceState(DeviceState::Kind::Device));
  EXPECT_EQ((*listed)[0].model, std::optional<std::string>("Pixel 7"));
  EXPECT_EQ((*listed)[0].usb, std::optional<std::string>("1-1"));

  auto port = testing::block_on_real(rig.ioc, rig.provider->ensure_forward("S1", false));
  ASSERT_TRUE(port) << port.error().display();
  EXPECT_NE(*port, 0);
  testing::block_on_real(rig.ioc, rig.provider->reconcile_devices(*listed));
  // The host port of the rule is chosen at run time, so the expected requests are built from this
  // value.
  const auto reverses = rig.provider->reverse_rules();
  ASSERT_EQ(reverses.size(), 1u);

  // The server turns down the unknown serial when the device is selected. That is why the list
  // below has a tport line for nosuch and no forward after it.
  auto missing = testing::block_on_real(rig.ioc, rig.client->run_command("nosuch", {"forward", "tcp:0", "tcp:47822"}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), AdbError::not_connected("nosuch"));

  // Stopped here so that the removals are part of the recorded requests; the reset keeps the rig's
  // destructor from stopping the provider again.
  testing::block_on_real(rig.ioc, rig.provider->stop_and_remove_rules());
  rig.provider.reset();
  // Each device command is two requests, the choice of the device and then the service. Removal
  // takes the forward first and the reverse second.
  const std::vector<std::string> expected = {
      "host:devices-l",
      "host:tport:serial:S1",
      "host:forward:tcp:0;tcp:47822",
      "host:tport:serial:S1",
      "reverse:forward:tcp:47823;tcp:" + std::to_string(reverses[0].second),
      "host:tport:serial:nosuch",
      "host:tport:serial:S1",
      "host:killforward:tcp:" + std::to_string(*port),
      "host:tport:serial:S1",
      "reverse:killforward:tcp:47823",
  };
  EXPECT_EQ(rig.fake.requests(), expected);
}

TEST(FakeAdbServerClient, TrackDevicesFramesFillTheTableWithOneListingPerNewDevice) {
  if (!std::filesystem::exists(kDebianAdb)) GTEST_SKIP() << "adb is not installed (scripts/setup)";
  FakeServerRig rig;
  ASSERT_TRUE(rig.fake.started()) << rig.fake.error();
  UsbConfig config;
  // Without a reverse port no reverse rule is set up when S1 becomes ready.
  config.reverse_port = std::nullopt;
  rig.start(config);
  auto events = rig.provider->subscribe();
  ASSERT_TRUE(rig.seen("host:track-devices"));
  // An open track-devices run isn't enough: the devices count as known only from the first frame.
  EXPECT_FALSE(rig.provider->devices_known());

  // An empty frame is a real answer, "no devices": the table becomes known and no event is sent.
  ASSERT_EQ(rig.fake.send_frame(""), 1);
  ASSERT_TRUE(testing::run_until_real(rig.ioc, [&] { return rig.provider->devices_known(); }));
  EXPECT_FALSE(events.try_recv());

  // The listing is set before the frame because the frame brings only serial and state; the
  // watcher fetches the model with devices-l when S2 is new.
  rig.fake.set_devices({{"S2", "unauthorized", "usb:1-2 model:Pixel_7 transport_id:2"}});
  ASSERT_EQ(rig.fake.send_frame("S2\tunauthorized\n"), 1);
  std::optional<UsbDeviceEvent> first;
  ASSERT_TRUE(testing::run_until_real(rig.ioc, [&] {
    if (auto e = events.try_recv()) first = std::move(*e);
    return first.has_value();
  }));
  EXPECT_EQ(first->device.serial, "S2");
  EXPECT_EQ(first->device.model, std::optional<std::string>("Pixel 7"));
  auto got = rig.fake.requests();
  EXPECT_EQ(std::count(got.begin(), got.end(), "host:devices-l"), 1);

  // S2 leaves while S1 and S0 come: the detach first, then serial order.
  rig.fake.set_devices({{"S0", "offline"}, {"S1", "device"}});
  ASSERT_EQ(rig.fake.send_frame("S1\tdevice\nS0\toffline\n"), 1);
  std::vector<UsbDeviceEvent> next;
  ASSERT_TRUE(testing::run_until_real(rig.ioc, [&] {
    while (auto e = events.try_recv()) next.push_back(std::move(*e));
    return next.size() >= 3;
  }));
  ASSERT_EQ(next.size(), 3u);
  EXPECT_EQ(next[0].kind, UsbDeviceEvent::Kind::Detached);
  EXPECT_EQ(next[0].device.serial, "S2");
  EXPECT_EQ(next[1].device.serial, "S0");
  EXPECT_EQ(next[2].device.serial, "S1");
  EXPECT_TRUE(rig.provider->is_ready("adb:S1"));
  got = rig.fake.requests();
  // S0 and S1 are both new in one frame, and a single further listing serves them: the count goes
  // from 1 to 2.
  EXPECT_EQ(std::count(got.begin(), got.end(), "host:devices-l"), 2);

  // adb's end of the run: a poll, then a new run after the back-off.
  ASSERT_EQ(rig.fake.end_tracks(), 1);
  ASSERT_TRUE(rig.seen("host:track-devices", 2));
  got = rig.fake.requests();
  // At least one poll fell between the runs. More may fit into the back-off, so the count isn't
  // exact.
  EXPECT_GE(std::count(got.begin(), got.end(), "host:devices-l"), 3);
}

}  // namespace
}  // namespace vhb::transport_usb
