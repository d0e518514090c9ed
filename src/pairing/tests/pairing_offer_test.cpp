/*
 * Checks the text form of a pairing offer in both directions. An offer is encoded as CBOR, then as
 * base64 behind a fixed prefix, and must come back equal. To reach the decoder's edges, the tests
 * take the fixture's list of CBOR entries, bend one of them, pack the list into a link again and
 * decode that. One group of bent links must still be read, with a stated effect on the offer; the
 * other must be refused with an exact reason.
 */
#include <gtest/gtest.h>

#include <functional>

#include "codec/api.hpp"
#include "codec/base64.hpp"
#include "pairing/pairing_offer.hpp"
#include "pairing/pending_pairings.hpp"
#include "pairing/tests/pairing_test_support.hpp"

namespace vhb::pairing {
namespace {

using test::CborEntry;
using transport::PeerAddress;
using transport::PeerEndpoint;
using transport::SocketAddress;
using transport::TransportKind;
using Bytes = std::vector<std::uint8_t>;

// Seven endpoints over six transport kinds. Quic comes twice, first with an IPv4 address and last
// with the IPv6 address fe80::1.
std::vector<PeerEndpoint> every_kind_of_hint() {
  std::array<std::uint8_t, 16> v6{};
  v6[0] = 0xfe;
  v6[1] = 0x80;
  v6[15] = 1;
  return {
      test::quic_endpoint({192, 168, 1, 5}, 47821),
      test::tcp_endpoint({192, 168, 1, 5}, 47822),
      {TransportKind::Memory, PeerAddress::memory("desk")},
      {TransportKind::WebRtc, PeerAddress::rendezvous("wss://meet.example", "room-1")},
      test::usb_endpoint("adb:R58M"),
      {TransportKind::Relay, PeerAddress::relay("https://relay.example", "t0k")},
      {TransportKind::Quic, PeerAddress::socket(SocketAddress::v6(v6, 47821, 0, 7))},
  };
}

// The members build on one another: offer needs host, and entries needs offer. Members are
// initialised in the order they are declared, so this order must stay.
struct OfferTest : ::testing::Test {
  test::Device host = test::make_device("Desk PC");
  PairingOfferPayload offer = test::sample_offer(host.info(), {test::quic_endpoint({10, 0, 0, 2}, 47821)});
  std::vector<CborEntry> entries = test::offer_entries(offer);

  std::string link() const { return encode_pairing_offer(offer); }
};

TEST_F(OfferTest, TheTablesOfferComesBackFromItsLink) {
  const PendingPairings pending;
  const PairingOfferPayload made = pending.create_offer(host.info(), every_kind_of_hint());
  const std::string link = encode_pairing_offer(made);
  auto decoded = decode_pairing_offer(link);
  ASSERT_TRUE(decoded) << decoded.error().display();
  EXPECT_EQ(*decoded, made);
  // Seven hints went in and six come out. As the decoded offer equals the made one, the hint was
  // dropped by create_offer and not by the link.
  EXPECT_EQ(decoded->hints.size(), 6u) << "the IPv6 socket hint is not at the first hint's address";
}

TEST_F(OfferTest, TheLinkIsThePrefixAndTheUnpaddedBase64OfTheCbor) {
  const std::string text = link();
  ASSERT_TRUE(text.starts_with("vhb://pair?d="));
  // The prefix is 13 characters long; the rest is the payload.
  const std::string payload = text.substr(13);
  EXPECT_TRUE(payload.starts_with("p2F2AWJpZF")) << payload;
  // Finding no other character proves the URL alphabet, with - and _ in place of + and /, and also
  // that no = was appended.
  EXPECT_EQ(payload.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  const Bytes cbor = codec::to_cbor(offer);
  // Characters needed for 0, 1 or 2 bytes left over after the groups of three. For 100 bytes that
  // is 4 * 33 + 2 = 134.
  constexpr std::array<std::size_t, 3> kTail = {0, 2, 3};
  EXPECT_EQ(payload.size(), 4 * (cbor.size() / 3) + kTail[cbor.size() % 3]);
  EXPECT_EQ(cbor, test::cbor_map(entries)) << "seven entries in declared order, no host_id";
}

TEST_F(OfferTest, WhiteSpaceAroundTheLinkIsIgnored) {
  // U+3000 and U+2029 are white space outside ASCII, so a trim that knows only ASCII blanks would
  // fail here.
  for (const std::string& text : {"  " + link() + "  ", link() + "\r\n", "\u3000" + link(), "\t" + link() + "\u2029"}) {
    auto decoded = decode_pairing_offer(text);
    ASSERT_TRUE(decoded) << decoded.error().display();
    EXPECT_EQ(*decoded, offer);
  }
}

TEST_F(OfferTest, WhatTheReaderToleratesAndCleans) {
  // bend changes a copy of the CBOR entries, and expect makes the matching change to a copy of the
  // offer. An empty expect says that the bend must leave no trace in the result.
  struct Case {
    std::string name;
    std::function<void(std::vector<CborEntry>&)> bend;
    std::function<void(PairingOfferPayload&)> expect;
  };
  const std::vector<Case> cases = {
      {"an unknown key with a nested map",
       [](auto& e) {
         e.push_back({"x", {0xA1, 0x61, 'a', 0xA1, 0x61, 'b', 0x80}});
       },
       [](auto&) {}},
      {"keys in another order", [](auto& e) { std::reverse(e.begin(), e.end()); }, [](auto&) {}},
      {"host_id null",
       [](auto& e) {
         e.push_back({"host_id", {0xF6}});
       },
       [](auto&) {}},
      {"host_id undefined",
       [](auto& e) {
         e.push_back({"host_id", {0xF7}});
       },
       [](auto&) {}},
      {"host_id a device id in lower case",
       [this](auto& e) {
         // Only this case ends with host_id set. Null and undefined count as absent, while a
         // lower-case id must give the same device id as the usual form.
         std::string id = identity::encode_device_id(host.info().device_id);
         for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
         e.push_back({"host_id", codec::to_cbor(id)});
       },
       [this](auto& o) { o.host_id = host.info().device_id; }},
      {"a name of control characters only", [](auto& e) { e[6].value = codec::to_cbor(std::string("\x01\x02\t")); },
       [](auto& o) { o.host_name = "Unnamed device"; }},
      {"eight hints",
       [](auto& e) {
         // Entries are addressed by position, 4 being the hints and 6 the name. A field added
         // before them in the declared order would move these cases onto another field.
         e[4].value = codec::to_cbor(std::vector<PeerEndpoint>(8, test::tcp_endpoint({10, 0, 0, 2}, 1)));
       },
       [](auto& o) {
         // Eight is the largest number of hints accepted; nine is among the refusals below.
         o.hints.assign(8, test::tcp_endpoint({10, 0, 0, 2}, 1));
       }},
  };
  for (const auto& c : cases) {
    auto bent = entries;
    c.bend(bent);
    PairingOfferPayload expected = offer;
    c.expect(expected);
    auto decoded = decode_pairing_offer(test::link_of(test::cbor_map(bent)));
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().display();
    EXPECT_EQ(*decoded, expected) << c.name;
  }
  Bytes trailing = codec::to_cbor(offer);
  // The reader stops at the end of the map, so bytes after it are not even looked at as CBOR.
  trailing.insert(trailing.end(), {0xFF, 0x00, 0x13});
  auto decoded = decode_pairing_offer(test::link_of(trailing));
  ASSERT_TRUE(decoded) << "bytes after the map: " << decoded.error().display();
  EXPECT_EQ(*decoded, offer);
}

// Every refusal of a pairing link.
TEST_F(OfferTest, EveryRefusalCarriesItsReason) {
  // Replaces the value under a key that is already there. An unknown key changes nothing and would
  // yield the good link, so use plus for additions.
  const auto with = [this](const std::string& key, Bytes value) {
    auto e = entries;
    for (auto& entry : e)
      if (entry.key == key) entry.value = value;
    return test::link_of(test::cbor_map(e));
  };
  const auto without = [this](const std::string& key) {
    auto e = entries;
    std::erase_if(e, [&](const CborEntry& entry) { return entry.key == key; });
    return test::link_of(test::cbor_map(e));
  };
  // Appends without looking for the key, which is what lets a second "id" into the map.
  const auto plus = [this](const std::string& key, Bytes value) {
    auto e = entries;
    e.push_back({key, std::move(value)});
    return test::link_of(test::cbor_map(e));
  };
  // A CBOR byte string of n bytes, for fields whose length is wrong but whose type is right.
  const auto bytes_of_size = [](std::size_t n) {
    Bytes out;
    codec::CborWriter w(out);
    w.bytes(Bytes(n, 7));
    return out;
  };
  // Each 0x81 opens an array of one item, so depth of them around a single 0 nest that deep.
  const auto nested_arrays = [](std::size_t depth) {
    Bytes out(depth, 0x81);
    out.push_back(0x00);
    return out;
  };
  const std::string good = link();
  const Bytes whole = codec::to_cbor(offer);
  const std::string payload = good.substr(13);
  std::string upper = good;
  // Only the prefix is changed, as base64 is sensitive to case and the payload must stay valid for
  // the prefix to be the one fault.
  for (std::size_t i = 0; i < 13; ++i) upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
  // A payload whose length needs padding: the name made one byte longer when it does not.
  const std::string unpadded = [this] {
    PairingOfferPayload o = offer;
    if (codec::to_cbor(o).size() % 3 == 0) o.host_name += "x";
    return encode_pairing_offer(o).substr(13);
  }();
  std::string padded = unpadded;
  while (padded.size() % 4 != 0) padded += '=';
  // Guards the padding case: without an added = the link would be a good one and the refusal would
  // fail for a confusing reason.
  ASSERT_NE(padded, unpadded);
  // 4,097 is also an impossible base64 length (1 mod 4), so the reason "too long" shows that the
  // limit is checked before decoding.
  std::string long_payload(4097, 'A');
  // Exactly at the limit. All A decodes to zero bytes, and a zero byte is the CBOR integer 0, so
  // the complaint about a missing map proves that the length was accepted.
  std::string max_payload(4096, 'A');
  // A hint that is well formed apart from its kind, "webrtc" where the reader knows "web_rtc".
  const std::string hint_webrtc = [] {
    // The kind's text form as endpoints are shown, not its wire name.
    Bytes out;
    codec::CborWriter w(out);
    w.begin_array(1);
    w.begin_map(2);
    w.key("kind");
    w.text("webrtc");
    w.key("address");
    w.begin_map(2);
    w.key("type");
    w.text("socket");
    w.key("addr");
    w.text("10.0.0.2:1");
    return std::string(out.begin(), out.end());
  }();

  struct Refusal {
    std::string name;
    std::string text;
    std::string reason;  // after "invalid pairing code: "
  };
  // The reasons show which stage refused: the prefix, the length, base64, CBOR (marked "decode:
  // "), and last the value checks, which say only "malformed fields". Base64 errors give the
  // character code and its offset within the payload, so + is symbol 43. In "AB" the two
  // characters carry 12 bits for one byte, and the B leaves a nonzero bit over.
  const std::vector<Refusal> refusals = {
      {"empty", "", "not a vhb pairing link"},
      {"shorter than the prefix", "vhb://pair?d", "not a vhb pairing link"},
      {"another scheme", "https://example.com/?d=" + payload, "not a vhb pairing link"},
      {"prefix in upper case", upper, "not a vhb pairing link"},
      {"no = after d", "vhb://pair?d" + payload, "not a vhb pairing link"},
      {"payload of 4,097 characters", "vhb://pair?d=" + long_payload, "too long"},
      {"payload of 4,096 characters is read", "vhb://pair?d=" + max_payload,
       "decode: invalid type: integer `0`, expected map"},
      {"padding", "vhb://pair?d=" + padded, "Invalid padding"},
      {"a plus sign", "vhb://pair?d=" + payload.substr(0, 5) + "+" + payload.substr(6), "Invalid symbol 43, offset 5."},
      {"a slash", "vhb://pair?d=" + payload.substr(0, 9) + "/" + payload.substr(10), "Invalid symbol 47, offset 9."},
      {"white space inside", "vhb://pair?d=" + payload.substr(0, 4) + " " + payload.substr(4),
       "Invalid symbol 32, offset 4."},
      {"length 1 mod 4", "vhb://pair?d=AAAAA", "Invalid input length: 5"},
      {"leftover bits", "vhb://pair?d=AB", "Invalid last symbol 66, offset 1."},
      {"exactly the prefix", "vhb://pair?d=", "decode: unexpected end of input"},
      {"data ends early", test::link_of(std::span<const std::uint8_t>(whole).first(whole.size() - 3)),
       "decode: unexpected end of input"},
      {"malformed head", test::link_of(Bytes{0xA1, 0x1C}), "decode: syntax error at offset 2"},
      {"not a map", test::link_of(codec::to_cbor(std::string("v"))),
       "decode: invalid type: string \"v\", expected map"},
      {"missing v", without("v"), "decode: missing field `v`"},
      {"missing secret", without("secret"), "decode: missing field `secret`"},
      {"missing host_name", without("host_name"), "decode: missing field `host_name`"},
      {"the first missing field in field order",
       [&] {
         auto e = entries;
         // Two fields are gone, and the error must name id because it comes before hints in field
         // order.
         std::erase_if(e, [](const CborEntry& x) { return x.key == "hints" || x.key == "id"; });
         return test::link_of(test::cbor_map(e));
       }(),
       "decode: missing field `id`"},
      {"a second id", plus("id", bytes_of_size(16)), "decode: duplicate field `id`"},
      {"v 70000", with("v", codec::to_cbor(std::uint64_t{70000})),
       "decode: invalid value: integer `70000`, expected u16"},
      {"v negative", with("v", Bytes{0x20}), "decode: unexpected negative integer"},
      {"v as text", with("v", codec::to_cbor(std::string("1"))), "decode: invalid type: string \"1\", expected u16"},
      {"id as text", with("id", codec::to_cbor(std::string("id"))),
       "decode: invalid type: string \"id\", expected byte buffer"},
      {"host_key of 31 bytes", with("host_key", bytes_of_size(31)),
       "decode: corrupt identity data: public key must be 32 bytes"},
      {"host_id not a device id", plus("host_id", codec::to_cbor(std::string("AAAAA-IIIII"))),
       "decode: corrupt identity data: bad device id char I"},
      {"host_id as bytes", plus("host_id", bytes_of_size(16)), "decode: invalid type: byte array, expected string"},
      {"hints not an array", with("hints", Bytes{0xA0}), "decode: invalid type: map, expected array"},
      {"a hint of an unknown kind", with("hints", Bytes(hint_webrtc.begin(), hint_webrtc.end())),
       "decode: unknown variant `webrtc`, expected one of `quic`, `tcp`, `web_rtc`, `usb`, `relay`, `memory`"},
      {"expires_at negative", with("expires_at", Bytes{0x20}), "decode: unexpected negative integer"},
      {"nested too deep", plus("x", nested_arrays(300)), "decode: recursion limit exceeded"},
      {"v 2", with("v", codec::to_cbor(std::uint16_t{2})), "malformed fields"},
      {"v 0", with("v", codec::to_cbor(std::uint16_t{0})), "malformed fields"},
      {"id of 15 bytes", with("id", bytes_of_size(15)), "malformed fields"},
      {"secret of 31 bytes", with("secret", bytes_of_size(31)), "malformed fields"},
      {"nine hints", with("hints", codec::to_cbor(std::vector<PeerEndpoint>(9, test::tcp_endpoint({10, 0, 0, 2}, 1)))),
       "malformed fields"},
  };
  for (const auto& r : refusals) {
    auto decoded = decode_pairing_offer(r.text);
    // An accepted link ends the whole test here, since there would be no error to read; wrong
    // kinds or texts let the loop go on.
    ASSERT_FALSE(decoded) << r.name;
    EXPECT_EQ(decoded.error().kind(), PairingError::Kind::InvalidCode) << r.name;
    EXPECT_EQ(decoded.error().display(), "invalid pairing code: " + r.reason) << r.name;
  }
}

}  // namespace
}  // namespace vhb::pairing
