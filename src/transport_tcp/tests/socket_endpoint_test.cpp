/*
 * Converts socket addresses to Asio endpoints and back and checks that nothing is lost on the way,
 * neither port, scope id and flow label nor the address family.
 */
#include "transport_tcp/socket_endpoint.hpp"

#include <gtest/gtest.h>

namespace vhb::transport_tcp {
namespace {

using transport::SocketAddress;

TEST(SocketEndpoint, RoundTripsEveryField) {
  // Covers port 0, the highest port 65535, a scoped address and an IPv4-mapped IPv6 one.
  const std::vector<std::string> texts = {
      "127.0.0.1:47822",       "0.0.0.0:0",          "192.0.2.7:1", "[::1]:9", "[fe80::1%3]:47822",
      "[::ffff:192.0.2.1]:80", "[2001:db8::5]:65535"};
  for (const auto& text : texts) {
    const auto a = SocketAddress::parse(text);
    ASSERT_TRUE(a) << text;
    const auto e = to_asio_endpoint(*a);
    EXPECT_EQ(e.port(), a->port());
    EXPECT_EQ(from_asio_endpoint(e), *a) << text;
    EXPECT_EQ(from_asio_endpoint(e).to_string(), text);
  }
}

TEST(SocketEndpoint, KeepsTheScopeIdAndFlowLabel) {
  std::array<std::uint8_t, 16> ip{0xfe, 0x80};
  // With the remaining bytes zero this is fe80::1.
  ip[15] = 1;
  const auto a = SocketAddress::v6(ip, 47822, 0x12345, 7);
  const auto e = to_asio_endpoint(a);
  ASSERT_TRUE(e.address().is_v6());
  EXPECT_EQ(e.address().to_v6().scope_id(), 7u);
  EXPECT_EQ(e.address().to_string(), "fe80::1%7");
  const auto back = from_asio_endpoint(e);
  EXPECT_EQ(back.scope_id(), 7u);
  // Asio's address type holds no flow label, so it has to travel in the endpoint's own socket
  // address.
  EXPECT_EQ(back.flow_label(), 0x12345u);
  EXPECT_EQ(back, a);
}

TEST(SocketEndpoint, FamiliesStayApart) {
  const auto v4 = to_asio_endpoint(*SocketAddress::parse("10.1.2.3:5"));
  EXPECT_TRUE(v4.address().is_v4());
  EXPECT_EQ(v4.address().to_string(), "10.1.2.3");
  // A mapped address must stay IPv6 both ways and not collapse to 10.1.2.3.
  const auto mapped = to_asio_endpoint(*SocketAddress::parse("[::ffff:10.1.2.3]:5"));
  EXPECT_TRUE(mapped.address().is_v6());
  EXPECT_EQ(from_asio_endpoint(mapped).family(), SocketAddress::Family::V6);
}

}  // namespace
}  // namespace vhb::transport_tcp
