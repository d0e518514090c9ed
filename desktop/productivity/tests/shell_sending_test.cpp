// Sending from the shell against a real agent: what the user is told.
#include "productivity/shell_sending.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "agent/tests/agent_fixture.hpp"
#include "testing/drive.hpp"

namespace vhb::productivity {
namespace {

using namespace std::chrono_literals;

TEST(ShellSending, RefusedRequestsAreToldWithTheDevicesNameAndTheError) {
  boost::asio::io_context ioc;
  agent::test::TestAgent side{"desk"};
  ASSERT_EQ(side.start(ioc), std::nullopt);
  std::vector<DesktopNotification> shown;
  std::vector<std::string> emitted;
  const ShellSendHooks hooks{[] { return std::string("en"); },
                             [](const std::string& id) { return id == "UNKNOWN-DEVICE" ? "Phone" : id; },
                             [&shown](DesktopNotification n) { shown.push_back(std::move(n)); },
                             [&emitted](const std::string& device) { emitted.push_back(device); }};
  {
    const agent::Backend backend{agent::Backend::Local{side.agent}};
    testing::block_on_real(ioc, share_clipboard(backend, "UNKNOWN-DEVICE", hooks), 30s);
    testing::block_on_real(ioc, send_picked_files(backend, "UNKNOWN-DEVICE", {"/nonexistent/a.txt"}, hooks), 30s);
    // Nothing picked: the same device is not asked, so nothing is refused.
    testing::block_on_real(ioc, send_picked_files(backend, "UNKNOWN-DEVICE", {}, hooks), 30s);
  }
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].title, "Could not send the clipboard");
  // The device, not the back end's error chain: the window says why in words.
  EXPECT_EQ(shown[0].body, "Phone");
  EXPECT_EQ(shown[0].actions, (std::vector<NotificationAction>{{"show", "Open Vantler"}}));
  EXPECT_EQ(emitted, std::vector<std::string>{"UNKNOWN-DEVICE"});
  EXPECT_EQ(shown[1].title, "Transfer failed");
  EXPECT_EQ(shown[1].body, "Phone");
  EXPECT_EQ(shown[1].actions, (std::vector<NotificationAction>{{"history", "View history"}}));
  side.stop(ioc);
}

}  // namespace
}  // namespace vhb::productivity
