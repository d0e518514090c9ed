// The real adb client with no device attached, its server on a free loopback
// port and its state in a temporary home; the server is killed at the end.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <cstdlib>

#include "testing/drive.hpp"
#include "testing/temp_dir.hpp"
#include "transport_usb/adb_client.hpp"

namespace vhb::transport_usb {
namespace {

constexpr const char* kRealAdb = "/usr/bin/adb";

TEST(RealAdb, NoDeviceGivesAnEmptyListingAnEmptyFrameAndNotConnected) {
  if (!std::filesystem::exists(kRealAdb)) GTEST_SKIP() << "adb is not installed (scripts/setup)";
  testing::TempDir home;
  // A port of its own keeps the test away from an adb server already running on the machine. HOME
  // and the port are set before the first adb call, as child processes inherit them at launch.
  const auto port = pick_free_local_port();
  ASSERT_TRUE(port);
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("ANDROID_ADB_SERVER_PORT", std::to_string(*port).c_str(), 1);
  boost::asio::io_context ioc;
  rt::WorkerPool pool(2);
  {
    // The inner scope ends the client before the pool is joined.
    AdbClient client(kRealAdb, process_adb_exec(pool));
    auto listed = testing::block_on_real(ioc, client.list_devices());
    ASSERT_TRUE(listed) << listed.error().display();
    EXPECT_TRUE(listed->empty());

    // The client is a parameter, not a capture: a coroutine's frame holds its parameters but not
    // the closure object.
    auto frame = testing::block_on_real(ioc, [](AdbClient& c) -> rt::Task<std::string> {
      auto starting = c.exec().stream(c.adb_path(), {"track-devices"});
      auto stream = co_await std::move(starting);
      std::string got;
      // The four bytes may come in several chunks. An error or the end of the stream stops the
      // loop, and the shorter text then fails the comparison.
      while (got.size() < 4) {
        auto reading = stream->next(rt::never_cancelled());
        auto chunk = co_await std::move(reading);
        if (!chunk || !*chunk) break;
        got += **chunk;
      }
      co_return got;
    }(client));
    // Four hex digits for a payload of length zero: no device attached.
    EXPECT_EQ(frame, "0000");

    auto forward = testing::block_on_real(ioc, client.run_command("nosuch", {"forward", "tcp:0", "tcp:47822"}));
    ASSERT_FALSE(forward);
    EXPECT_EQ(forward.error(), AdbError::not_connected("nosuch"));

    (void)testing::block_on_real(ioc, client.run_command(std::nullopt, {"kill-server"}));
  }
  pool.join();
  ::unsetenv("ANDROID_ADB_SERVER_PORT");
}

}  // namespace
}  // namespace vhb::transport_usb
