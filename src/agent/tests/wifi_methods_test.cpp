// join_wifi through the local API, with a fake nmcli as the system's tool.
#include <gtest/gtest.h>

#include "agent/dispatch.hpp"
#include "agent/tests/agent_fixture.hpp"
#include "testing/drive.hpp"
#include "wifi/tests/fake_nmcli.hpp"

namespace vhb::agent::test {
namespace {

// Drives `join_wifi` through the agent's request handler, with the Wi-Fi joiner swapped for one
// that runs a fake nmcli. Each test sends parameters with `call`, which folds a reply or an error
// into one string, and then looks at the fake's log of starts to see whether the tool ran. The
// joiner has to be replaced before the first call, so it is done in `SetUp`. `TearDown` stops the
// agent while the io_context and the fake still exist.
class WifiMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(a.start(ioc), std::nullopt);
    a.agent->wifi_joiner = wifi::make_nmcli_joiner(fake.options());
  }
  void TearDown() override { a.stop(ioc); }

  std::string call(const nlohmann::json& params) {
    auto r = testing::block_on_real(
        ioc, handle_agent_request(a.agent, nlohmann::json{{"method", "join_wifi"}, {"params", params}}),
        std::chrono::seconds(60));
    // The reply is dumped as JSON, so a network name comes back in quotes: `reply "Home"`. Errors
    // have no prefix and cannot be taken for replies.
    return r ? "reply " + r->dump() : r.error();
  }

  boost::asio::io_context ioc;
  TestAgent a{"alpha"};
  wifi::test::FakeNmcli fake;
};

TEST_F(WifiMethods, QrAndTypedJoinsReplyTheNetworkName) {
  struct Case {
    nlohmann::json params;
    std::string answer;
    std::string ssid_joined;  // empty: nmcli not started
  };
  // The last two cases sit just outside the limits: 33 bytes where an SSID may have 32, and 7
  // characters where a WPA passphrase needs 8.
  const std::vector<Case> cases = {
      {{{"qr", "WIFI:T:WPA;S:Home;P:secret-pass;;"}}, R"(reply "Home")", "Home"},
      // The QR text counts alone, even when it is refused.
      {{{"qr", "WIFI:T:WPA;S:Cafe;P:cafe-pass;;"}, {"ssid", "Home"}, {"password", "secret-pass"}},
       R"(reply "Cafe")",
       "Cafe"},
      {{{"qr", ""}, {"ssid", "Home"}, {"password", "secret-pass"}}, "not a WPA Wi-Fi QR code", ""},
      {{{"qr", "WIFI:T:WEP;S:Home;P:secret-pass;;"}}, "not a WPA Wi-Fi QR code", ""},
      // Typed texts are used as they are, spaces included.
      {{{"ssid", " Home "}, {"password", "secret-pass"}}, R"(reply " Home ")", " Home "},
      {{{"ssid", "Home"}}, "give the Wi-Fi QR text or name and password", ""},
      {nlohmann::json::object(), "give the Wi-Fi QR text or name and password", ""},
      {{{"ssid", std::string(33, 's')}, {"password", "secret-pass"}}, "invalid network name or password", ""},
      {{{"ssid", "Home"}, {"password", "1234567"}}, "invalid network name or password", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    // The fake's log grows over all the cases, so each one counts from here.
    const auto before = fake.starts().size();
    EXPECT_EQ(call(c.params), c.answer);
    const auto starts = fake.starts();
    if (c.ssid_joined.empty()) {
      EXPECT_EQ(starts.size(), before);
    } else {
      // A join takes two nmcli runs. The assertion ends the test before the next line can index
      // past the log.
      ASSERT_EQ(starts.size(), before + 2);
      EXPECT_EQ(starts[before]["argv"][7], c.ssid_joined);
    }
  }
  EXPECT_TRUE(fake.leftovers().empty());
}

TEST_F(WifiMethods, AFailedJoinGivesTheToolsText) {
  fake.configure({{"add", {{"exit", 1}, {"say", "Error: Failed to add 'Home' connection: nope\n"}}}});
  EXPECT_EQ(call({{"ssid", "Home"}, {"password", "secret-pass"}}), "Error: Failed to add 'Home' connection: nope");
  // One start only: after the failed add no second command is run.
  EXPECT_EQ(fake.starts().size(), 1U);
}

}  // namespace
}  // namespace vhb::agent::test
