#include "transport/peer_endpoint.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "codec/api.hpp"
#include "codec/text.hpp"

namespace vhb::transport {
namespace {

PeerEndpoint socket(TransportKind kind, std::string_view addr) {
  return {kind, PeerAddress::socket(*SocketAddress::parse(addr))};
}

TEST(TransportKind, NamesRanksAndDisplay) {
  struct Row {
    TransportKind kind;
    std::string_view name, display;
    std::uint8_t rank;
  };
  const Row rows[] = {
      {TransportKind::Quic, "quic", "quic", 20},        {TransportKind::Tcp, "tcp", "tcp", 30},
      {TransportKind::WebRtc, "web_rtc", "webrtc", 40}, {TransportKind::Usb, "usb", "usb", 10},
      {TransportKind::Relay, "relay", "relay", 90},     {TransportKind::Memory, "memory", "memory", 0},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& r = rows[i];
    EXPECT_EQ(static_cast<std::size_t>(r.kind), i);
    EXPECT_EQ(codec::to_json(r.kind), "\"" + std::string(r.name) + "\"");
    EXPECT_EQ(fmt::format("{}", r.kind), r.display);
    EXPECT_EQ(rank(r.kind), r.rank);
    EXPECT_EQ(*codec::from_json<TransportKind>("\"" + std::string(r.name) + "\""), r.kind);
  }
  auto webrtc = codec::from_json<TransportKind>("\"webrtc\"");
  ASSERT_FALSE(webrtc);
  EXPECT_EQ(webrtc.error().message,
            "unknown variant `webrtc`, expected one of `quic`, `tcp`, `web_rtc`, `usb`, `relay`, `memory` at line 1 "
            "column 8");
}

TEST(PeerEndpoint, RankedStablyByKind) {
  std::vector<PeerEndpoint> list = {
      socket(TransportKind::Tcp, "10.0.0.1:1"),        socket(TransportKind::Quic, "10.0.0.1:2"),
      {TransportKind::Usb, PeerAddress::usb("adb:x")}, {TransportKind::Relay, PeerAddress::relay("u", "t")},
      socket(TransportKind::WebRtc, "10.0.0.1:3"),     {TransportKind::Memory, PeerAddress::memory("m")},
      socket(TransportKind::Quic, "10.0.0.1:4"),
  };
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return rank(a.kind) < rank(b.kind); });
  std::vector<std::string> texts;
  for (const auto& e : list) texts.push_back(to_string(e));
  EXPECT_EQ(texts, (std::vector<std::string>{"memory://m", "usb://adb:x", "quic://10.0.0.1:2", "quic://10.0.0.1:4",
                                             "tcp://10.0.0.1:1", "webrtc://10.0.0.1:3", "relay+u"}));
}

TEST(PeerEndpoint, TextForms) {
  EXPECT_EQ(to_string(socket(TransportKind::Tcp, "192.0.2.7:47822")), "tcp://192.0.2.7:47822");
  EXPECT_EQ(to_string(socket(TransportKind::Tcp, "[fe80::1]:47822")), "tcp://[fe80::1]:47822");
  EXPECT_EQ(to_string(socket(TransportKind::WebRtc, "[fe80::1%3]:1")), "webrtc://[fe80::1%3]:1");
  EXPECT_EQ(to_string({TransportKind::WebRtc, PeerAddress::rendezvous("srv", "room")}), "webrtc://srv/room");
  EXPECT_EQ(to_string({TransportKind::Quic, PeerAddress::usb("adb:1")}), "usb://adb:1");
  EXPECT_EQ(to_string({TransportKind::Tcp, PeerAddress::memory("m")}), "memory://m");
  EXPECT_EQ(fmt::format("{}", PeerEndpoint{TransportKind::Relay, PeerAddress::relay("https://r", "tok")}),
            "relay+https://r");
}

TEST(PeerEndpoint, RendezvousEndpointRoomIsTheKeyInLowerHex) {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xa0 + i);
  const PeerEndpoint e = rendezvous_endpoint("https://rv.example", key);
  EXPECT_EQ(
      e, (PeerEndpoint{TransportKind::WebRtc,
                       PeerAddress::rendezvous("https://rv.example",
                                               "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf")}));
}

TEST(PeerEndpoint, EqualityNeedsKindVariantAndFields) {
  EXPECT_EQ(socket(TransportKind::Quic, "[fe80::1%7]:1"), socket(TransportKind::Quic, "[fe80::1%7]:1"));
  EXPECT_NE(socket(TransportKind::Quic, "[fe80::1%7]:1"), socket(TransportKind::Quic, "[fe80::1%8]:1"));
  EXPECT_NE(socket(TransportKind::Quic, "1.2.3.4:1"), socket(TransportKind::Tcp, "1.2.3.4:1"));
  EXPECT_NE((PeerEndpoint{TransportKind::Usb, PeerAddress::usb("a")}),
            (PeerEndpoint{TransportKind::Usb, PeerAddress::memory("a")}));
  EXPECT_NE((PeerEndpoint{TransportKind::Relay, PeerAddress::relay("u", "a")}),
            (PeerEndpoint{TransportKind::Relay, PeerAddress::relay("u", "b")}));
}

TEST(PeerEndpoint, JsonAndCborForms) {
  const PeerEndpoint relay{TransportKind::Relay, PeerAddress::relay("https://r", "tok")};
  const std::string json = R"({"kind":"relay","address":{"type":"relay","url":"https://r","token":"tok"}})";
  EXPECT_EQ(codec::to_json(relay), json);
  const auto cbor = codec::to_cbor(relay);
  EXPECT_EQ(nlohmann::json::from_cbor(cbor), nlohmann::json::parse(json));
  EXPECT_EQ(*codec::from_cbor<PeerEndpoint>(cbor), relay);
  EXPECT_EQ(*codec::from_json<PeerEndpoint>(json), relay);

  // Any kind with any address.
  const PeerEndpoint odd{TransportKind::Quic, PeerAddress::usb("")};
  EXPECT_EQ(*codec::from_json<PeerEndpoint>(codec::to_json(odd)), odd);
  EXPECT_EQ(*codec::from_cbor<PeerEndpoint>(codec::to_cbor(odd)), odd);

  // A list is an array; the local API's sorted tree is read as well.
  std::vector<PeerEndpoint> list = {relay, odd};
  EXPECT_EQ(*codec::from_cbor<std::vector<PeerEndpoint>>(codec::to_cbor(list)), list);
  nlohmann::json tree;
  codec::to_json_value(list, tree);
  EXPECT_EQ(tree[0].dump(), R"({"address":{"token":"tok","type":"relay","url":"https://r"},"kind":"relay"})");
  EXPECT_EQ(*codec::from_json_value<std::vector<PeerEndpoint>>(tree), list);
}

TEST(PeerEndpoint, PositionalFormIsJsonOnly) {
  auto json = codec::from_json<PeerEndpoint>(R"(["web_rtc",{"type":"memory","name":"x"}])");
  ASSERT_TRUE(json) << json.error().message;
  EXPECT_EQ(*json, (PeerEndpoint{TransportKind::WebRtc, PeerAddress::memory("x")}));
  std::vector<std::uint8_t> array =
      nlohmann::json::to_cbor(nlohmann::json::parse(R"(["quic",{"type":"memory","name":"x"}])"));
  auto cbor = codec::from_cbor<PeerEndpoint>(array);
  ASSERT_FALSE(cbor);
  EXPECT_EQ(cbor.error().message, "invalid type: sequence, expected map");
}

TEST(PeerEndpoint, Refusals) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"address":{"type":"memory","name":"x"}})", "missing field `kind`"},
      {R"({})", "missing field `kind`"},
      {R"({"kind":"tcp"})", "missing field `address`"},
      {R"({"kind":"tcp","kind":"tcp"})", "duplicate field `kind`"},
      {R"({"kind":"webrtc","address":{"type":"memory","name":"x"}})",
       "unknown variant `webrtc`, expected one of `quic`, `tcp`, `web_rtc`, `usb`, `relay`, `memory`"},
  };
  for (const auto& [json, error] : cases) {
    auto r = codec::from_json<PeerEndpoint>(json);
    ASSERT_FALSE(r) << json;
    EXPECT_EQ(r.error().message.substr(0, r.error().message.find(" at line ")), error) << json;
  }
  // Unknown keys are skipped, in CBOR byte-string keys read too.
  std::vector<std::uint8_t> bytes;
  codec::CborWriter w(bytes);
  w.begin_map(3);
  w.key("x");
  w.begin_array(1);
  w.uint(1);
  w.bytes(codec::as_bytes("kind"));
  w.text("tcp");
  w.key("address");
  codec::Codec<PeerAddress>::write(w, PeerAddress::memory("m"));
  auto r = codec::from_cbor<PeerEndpoint>(bytes);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, (PeerEndpoint{TransportKind::Tcp, PeerAddress::memory("m")}));
}

}  // namespace
}  // namespace vhb::transport
