#include "transport/peer_address.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "codec/api.hpp"
#include "codec/text.hpp"

namespace vhb::transport {
namespace {

struct TextCase {
  std::string input;
  std::string written;  // empty: refused
};

TEST(SocketAddress, TextForms) {
  const std::vector<TextCase> cases = {
      {"192.0.2.7:47822", "192.0.2.7:47822"},
      {"0.0.0.0:0", "0.0.0.0:0"},
      {"255.255.255.255:65535", "255.255.255.255:65535"},
      {"[::1]:80", "[::1]:80"},
      {"[::]:1", "[::]:1"},
      {"[fe80::1%7]:47822", "[fe80::1%7]:47822"},
      {"[fe80::1%0]:47822", "[fe80::1]:47822"},
      {"[2001:0DB8:0000:0000:0000:0000:0000:0001]:443", "[2001:db8::1]:443"},
      {"[2001:db8:0:0:1:0:0:1]:443", "[2001:db8::1:0:0:1]:443"},     // first of two equal runs
      {"[2001:db8:0:1:1:1:1:1]:443", "[2001:db8:0:1:1:1:1:1]:443"},  // one zero group is not shortened
      {"[2001:0:0:1:0:0:0:1]:443", "[2001:0:0:1::1]:443"},           // the longer run wins
      {"[::ffff:192.0.2.1]:9", "[::ffff:192.0.2.1]:9"},
      {"[::ffff:c000:0201]:9", "[::ffff:192.0.2.1]:9"},
      {"[::192.0.2.1]:9", "[::c000:201]:9"},
      {"[1:2:3:4:5:6:7:8]:9", "[1:2:3:4:5:6:7:8]:9"},
      {"1.2.3.4:080", "1.2.3.4:80"},
      // refused
      {"localhost:80", ""},
      {"example.com:443", ""},
      {"::1:80", ""},
      {"fe80::1:80", ""},
      {"[::1]", ""},
      {"1.2.3.4", ""},
      {"1.2.3.4:", ""},
      {"1.2.3.4:65536", ""},
      {"1.2.3.4:-1", ""},
      {"01.2.3.4:80", ""},
      {"256.2.3.4:80", ""},
      {"1.2.3:80", ""},
      {"[fe80::1%eth0]:80", ""},
      {"[fe80::1%]:80", ""},
      {"[1.2.3.4]:80", ""},
      {" 1.2.3.4:80", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto a = SocketAddress::parse(c.input);
    if (c.written.empty()) {
      EXPECT_FALSE(a) << c.input << " -> " << a->to_string();
    } else {
      ASSERT_TRUE(a) << c.input;
      EXPECT_EQ(a->to_string(), c.written) << c.input;
      EXPECT_EQ(SocketAddress::parse(a->to_string()), a) << c.input;
    }
  }
}

TEST(SocketAddress, EqualityLooksAtEveryPart) {
  std::array<std::uint8_t, 16> ll{0xfe, 0x80};
  ll[15] = 1;
  EXPECT_EQ(SocketAddress::v6(ll, 1, 0, 7), *SocketAddress::parse("[fe80::1%7]:1"));
  EXPECT_NE(SocketAddress::v6(ll, 1, 0, 7), SocketAddress::v6(ll, 1, 0, 8));
  EXPECT_NE(SocketAddress::v6(ll, 1, 5, 7), SocketAddress::v6(ll, 1, 0, 7));
  EXPECT_NE(SocketAddress::v6(ll, 1), SocketAddress::v6(ll, 2));
  std::array<std::uint8_t, 16> mapped{};
  mapped[10] = mapped[11] = 0xff;
  mapped[12] = 1, mapped[13] = 2, mapped[14] = 3, mapped[15] = 4;
  EXPECT_NE(SocketAddress::v6(mapped, 80), SocketAddress::v4({1, 2, 3, 4}, 80));
  EXPECT_EQ(SocketAddress::v4({1, 2, 3, 4}, 80).ip().size(), 4u);
}

TEST(PeerAddress, WritesTheTagFirstInBothForms) {
  const std::vector<std::pair<PeerAddress, std::string>> cases = {
      {PeerAddress::socket(*SocketAddress::parse("[fe80::1%7]:47822")),
       R"({"type":"socket","addr":"[fe80::1%7]:47822"})"},
      {PeerAddress::memory(""), R"({"type":"memory","name":""})"},
      {PeerAddress::rendezvous("wss://r.example", "room-1"),
       R"({"type":"rendezvous","server":"wss://r.example","room":"room-1"})"},
      {PeerAddress::usb("adb:R58M"), R"({"type":"usb","path":"adb:R58M"})"},
      {PeerAddress::relay("https://relay.example", "secret"),
       R"({"type":"relay","url":"https://relay.example","token":"secret"})"},
  };
  for (const auto& [address, json] : cases) {
    EXPECT_EQ(codec::to_json(address), json);
    auto back = codec::from_json<PeerAddress>(json);
    ASSERT_TRUE(back) << json << ": " << back.error().message;
    EXPECT_EQ(*back, address);
    // CBOR carries exactly what JSON carries: a map of text keys and text values.
    const auto cbor = codec::to_cbor(address);
    EXPECT_EQ(nlohmann::json::from_cbor(cbor), nlohmann::json::parse(json)) << json;
    EXPECT_EQ(cbor[0], address.get_if<PeerAddress::Rendezvous>() || address.get_if<PeerAddress::Relay>() ? 0xA3 : 0xA2);
    auto from_cbor = codec::from_cbor<PeerAddress>(cbor);
    ASSERT_TRUE(from_cbor) << json << ": " << from_cbor.error().message;
    EXPECT_EQ(*from_cbor, address);
  }
}

TEST(PeerAddress, ALocalClientIsShownThatARelayHasATokenButNotTheToken) {
  const auto relay = PeerAddress::relay("https://relay.example", "secret");
  nlohmann::json for_client;
  ASSERT_TRUE(codec::to_json_value(relay, for_client, codec::Audience::client));
  EXPECT_EQ(for_client.dump(), R"({"token":"","type":"relay","url":"https://relay.example"})");
  nlohmann::json for_store;
  ASSERT_TRUE(codec::to_json_value(relay, for_store));
  EXPECT_EQ(for_store["token"], "secret");
  // Other addresses show the same to everyone.
  const auto usb = PeerAddress::usb("adb:R58M");
  nlohmann::json usb_client;
  ASSERT_TRUE(codec::to_json_value(usb, usb_client, codec::Audience::client));
  EXPECT_EQ(usb_client.dump(), R"({"path":"adb:R58M","type":"usb"})");
}

TEST(PeerAddress, ReadsTheTagAnywhereAndSkipsOtherMembers) {
  auto late = codec::from_json<PeerAddress>(R"({"addr":"10.0.0.1:5","type":"socket"})");
  ASSERT_TRUE(late) << late.error().message;
  EXPECT_EQ(*late, PeerAddress::socket(*SocketAddress::parse("10.0.0.1:5")));
  auto extra = codec::from_json<PeerAddress>(R"({"type":"usb","x":[{"deep":[1,{}]}],"path":"p","name":7})");
  ASSERT_TRUE(extra) << extra.error().message;
  EXPECT_EQ(*extra, PeerAddress::usb("p"));
  EXPECT_EQ(codec::to_json(*extra), R"({"type":"usb","path":"p"})");
  auto positional = codec::from_json<PeerAddress>(R"(["socket","192.0.2.7:1"])");
  ASSERT_TRUE(positional) << positional.error().message;
  EXPECT_EQ(*positional, PeerAddress::socket(*SocketAddress::parse("192.0.2.7:1")));
  // A parsed tree keeps its members sorted: "addr" comes before "type".
  auto tree = codec::from_json_value<PeerAddress>(nlohmann::json::parse(R"({"type":"memory","name":"m"})"));
  ASSERT_TRUE(tree) << tree.error().message;
  EXPECT_EQ(*tree, PeerAddress::memory("m"));
}

TEST(PeerAddress, CborTakesByteStringsForTheTagAndTheTexts) {
  std::vector<std::uint8_t> bytes;
  codec::CborWriter w(bytes);
  w.begin_map(2);
  w.bytes(codec::as_bytes("type"));
  w.bytes(codec::as_bytes("socket"));
  w.key("addr");
  w.bytes(codec::as_bytes("192.0.2.7:47822"));
  auto r = codec::from_cbor<PeerAddress>(bytes);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, PeerAddress::socket(*SocketAddress::parse("192.0.2.7:47822")));

  std::vector<std::uint8_t> bad;
  codec::CborWriter b(bad);
  b.begin_map(2);
  b.key("type");
  b.text("usb");
  b.key("path");
  b.bytes(std::vector<std::uint8_t>{0xFF});
  auto refused = codec::from_cbor<PeerAddress>(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "invalid value: byte array, expected a UTF-8 string");
}

struct Refusal {
  std::string json;
  std::string error;
};

TEST(PeerAddress, Refusals) {
  const std::vector<Refusal> cases = {
      {R"({"type":"Socket","addr":"1.2.3.4:5"})",
       "unknown variant `Socket`, expected one of `socket`, `memory`, `rendezvous`, `usb`, `relay`"},
      {R"({"addr":"1.2.3.4:5"})", "missing field `type`"},
      {R"({"type":"usb","type":"usb","path":""})", "duplicate field `type`"},
      {R"({"type":"relay","url":"a","url":"b","token":""})", "duplicate field `url`"},
      {R"({"type":"socket"})", "missing field `addr`"},
      {R"({"type":"relay","token":"t"})", "missing field `url`"},
      {R"({"type":"socket","addr":"example.com:443"})", "invalid socket address syntax"},
      {R"({"type":"socket","addr":"::1:80"})", "invalid socket address syntax"},
      {R"({"type":"usb","path":5})", "invalid type: integer `5`, expected a string"},
      {R"({"type":5})", "invalid type: integer `5`, expected a string"},
      {R"("socket")", "invalid type: string \"socket\", expected internally tagged enum PeerAddress"},
      {"[]", "missing field `type`"},
      {R"(["relay","u"])", "invalid length 1, expected struct variant PeerAddress::Relay with 2 elements"},
      {R"(["socket"])", "invalid length 0, expected struct variant PeerAddress::Socket with 1 element"},
      {R"(["usb","a","b"])", "invalid length 2, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto r = codec::from_json<PeerAddress>(c.json);
    ASSERT_FALSE(r) << c.json;
    const auto& m = r.error().message;
    EXPECT_EQ(m.substr(0, m.find(" at line ")), c.error) << c.json;
  }
}

}  // namespace
}  // namespace vhb::transport
