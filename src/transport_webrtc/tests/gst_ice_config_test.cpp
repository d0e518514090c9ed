#include <gtest/gtest.h>

#include "transport_webrtc/gst_peer_connection.hpp"

namespace vhb::transport_webrtc {
namespace {

TEST(GstTurnUrl, UserAndCredentialArePercentEncodedBeforeTheHost) {
  struct Case {
    rendezvous::TurnServer server;
    const char* want;
  };
  const std::vector<Case> cases = {
      {{"turn:10.47.0.1:3478?transport=udp", "1700000000:vhb", "k/Z+a="},
       "turn://1700000000%3Avhb:k%2FZ%2Ba%3D@10.47.0.1:3478?transport=udp"},
      {{"turn:relay.example:3478", "user", "pass"}, "turn://user:pass@relay.example:3478"},
      {{"turn:", "", ""}, "turn://:@"},
      {{"turn:[::1]:3478?transport=tcp", "a b", "c@d"}, "turn://a%20b:c%40d@[::1]:3478?transport=tcp"},
  };
  for (const auto& c : cases) EXPECT_EQ(gst_turn_url(c.server), c.want) << c.server.url;
}

TEST(GstIceConfig, AnAttemptsServersAsTheStackTakesThem) {
  rendezvous::IceServers servers{.stun_urls = {"stun:a:3478", "stun:b:19302"},
                                 .turn_servers = {{"turn:t1:3478", "u", "p"}, {"turn:t2:3478", "v", "q"}},
                                 .include_loopback = true};
  const auto config = gst_ice_config(servers);
  EXPECT_EQ(config.stun_urls, servers.stun_urls);
  EXPECT_EQ(config.turn_urls, (std::vector<std::string>{"turn://u:p@t1:3478", "turn://v:q@t2:3478"}));
  ASSERT_GE(config.local_addresses.size(), 2u);
  EXPECT_EQ(config.local_addresses[0], "127.0.0.1");
  EXPECT_EQ(config.local_addresses[1], "::1");
  servers.include_loopback = false;
  for (const auto& a : gst_ice_config(servers).local_addresses) EXPECT_NE(a, "127.0.0.1");
}

}  // namespace
}  // namespace vhb::transport_webrtc
