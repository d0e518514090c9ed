/*
 * Checks how endpoint lists are cut, re-addressed and merged, and how they are read back from
 * CBOR. Three tests pass literal lists to trim_hints, endpoints_for_peer and endpoints_for_host
 * and compare the whole result, so the order of entries counts as much as their presence. The last
 * one splices hand-built CBOR lists into a confirmation record and decodes that record, expecting
 * either a list or an exact error text. The tests share only the builders at the top and keep no
 * state between them.
 */
#include <gtest/gtest.h>

#include "codec/api.hpp"
#include "codec/cbor_reader.hpp"
#include "pairing/endpoint_hints.hpp"
#include "pairing/pairing_messages.hpp"
#include "pairing/tests/pairing_test_support.hpp"

namespace vhb::pairing {
namespace {

using test::quic_endpoint;
using test::tcp_endpoint;
using test::usb_endpoint;
using transport::PeerAddress;
using transport::PeerEndpoint;
using transport::SocketAddress;
using transport::TransportKind;
using List = std::vector<PeerEndpoint>;

// Gives fd00::`last`, so two calls with the same `last` share an IP address whatever their kind,
// port or scope. The scope is a parameter because one case below checks that it survives and
// another that it is not carried over.
PeerEndpoint v6_endpoint(TransportKind kind, std::uint8_t last, std::uint16_t port, std::uint32_t scope = 0) {
  std::array<std::uint8_t, 16> ip{};
  ip[0] = 0xfd;
  ip[15] = last;
  return {kind, PeerAddress::socket(SocketAddress::v6(ip, port, 0, scope))};
}

// The entries differ only in their port, counted up from 1000. None is a duplicate of another, so
// a list that comes out shorter was cut by the limit and not by the removal of repeats.
List numbered_tcp(std::array<std::uint8_t, 4> ip, int n) {
  List out;
  for (int i = 0; i < n; ++i) out.push_back(tcp_endpoint(ip, static_cast<std::uint16_t>(1000 + i)));
  return out;
}

TEST(TrimHintsTest, KeepsTheFirstAddressAndWhatIsNotASocket) {
  struct Case {
    std::string name;
    List in;
    List out;
  };
  // Nine entries, one more than the limit, show that hints without a socket address count towards
  // the eight as well.
  const List usbs = {usb_endpoint("a"), usb_endpoint("b"), usb_endpoint("c"), usb_endpoint("d"), usb_endpoint("e"),
                     usb_endpoint("f"), usb_endpoint("g"), usb_endpoint("h"), usb_endpoint("i")};
  // All twelve share one address, so the address rule drops none of them and only the limit can
  // cut the list to ports 1000 to 1007.
  const List twelve = numbered_tcp({10, 0, 0, 1}, 12);
  const std::vector<Case> cases = {
      {"the example",
       {quic_endpoint({192, 168, 1, 5}, 47821), quic_endpoint({10, 0, 0, 7}, 47821),
        tcp_endpoint({192, 168, 1, 5}, 47822), usb_endpoint("adb:1")},
       {quic_endpoint({192, 168, 1, 5}, 47821), tcp_endpoint({192, 168, 1, 5}, 47822), usb_endpoint("adb:1")}},
      {"no socket hints, first eight", usbs, List(usbs.begin(), usbs.begin() + 8)},
      {"twelve at one address, first eight", twelve, List(twelve.begin(), twelve.begin() + 8)},
      {"IPv4 and IPv6 are distinct",
       {v6_endpoint(TransportKind::Quic, 1, 1), quic_endpoint({10, 0, 0, 1}, 1), v6_endpoint(TransportKind::Tcp, 1, 2)},
       {v6_endpoint(TransportKind::Quic, 1, 1), v6_endpoint(TransportKind::Tcp, 1, 2)}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_hints(c.in), c.out) << c.name;
}

// Each announced socket is first listed again with its own kind and port but the IP address of
// `remote`; the list as announced follows, and repeats are left out. The port of `remote` is not
// used: 53000 appears in no expected list, since it belongs to the incoming connection and not to
// a listener.
TEST(EndpointsForPeerTest, ReAddressesSocketsToWhereTheConnectionCameFrom) {
  struct Case {
    std::string name;
    List announced;
    PeerEndpoint remote;
    List out;
  };
  // Ten sockets exceed the limit of eight, which here applies to the announced part alone: ten
  // moved entries and the first eight unmoved ones make 18 in all.
  const List many = numbered_tcp({10, 8, 0, 2}, 10);
  List many_out;
  for (int i = 0; i < 10; ++i)
    many_out.push_back(tcp_endpoint({192, 168, 1, 20}, static_cast<std::uint16_t>(1000 + i)));
  many_out.insert(many_out.end(), many.begin(), many.begin() + 8);
  // A USB remote has no IP address to move sockets to, so that case expects the announced list
  // without its repeat. Where the address family changes, the new entry takes the remote's family:
  // an IPv6 announcement reached over IPv4 becomes an IPv4 entry, while the announced copy keeps
  // its scope 3. In the opposite direction the remote's scope 4 is not taken over, and the moved
  // entry has scope 0.
  const std::vector<Case> cases = {
      {"the example",
       {quic_endpoint({10, 8, 0, 2}, 47821), tcp_endpoint({10, 8, 0, 2}, 47822)},
       tcp_endpoint({192, 168, 1, 20}, 53000),
       {quic_endpoint({192, 168, 1, 20}, 47821), tcp_endpoint({192, 168, 1, 20}, 47822),
        quic_endpoint({10, 8, 0, 2}, 47821), tcp_endpoint({10, 8, 0, 2}, 47822)}},
      {"already at the remote address",
       {quic_endpoint({192, 168, 1, 20}, 47821)},
       quic_endpoint({192, 168, 1, 20}, 47821),
       {quic_endpoint({192, 168, 1, 20}, 47821)}},
      {"over a cable: the first eight, once each",
       {usb_endpoint("x"), usb_endpoint("x"), quic_endpoint({10, 8, 0, 2}, 1)},
       usb_endpoint("adb:serial"),
       {usb_endpoint("x"), quic_endpoint({10, 8, 0, 2}, 1)}},
      {"an IPv6 announcement reached over IPv4",
       {v6_endpoint(TransportKind::Quic, 9, 47821, 3)},
       tcp_endpoint({192, 168, 1, 20}, 53000),
       {quic_endpoint({192, 168, 1, 20}, 47821), v6_endpoint(TransportKind::Quic, 9, 47821, 3)}},
      {"IPv4 announcements reached over IPv6",
       {quic_endpoint({10, 8, 0, 2}, 47821)},
       v6_endpoint(TransportKind::Tcp, 5, 50000, 4),
       {v6_endpoint(TransportKind::Quic, 5, 47821), quic_endpoint({10, 8, 0, 2}, 47821)}},
      {"every socket moves, only eight are kept as announced", many, tcp_endpoint({192, 168, 1, 20}, 9), many_out},
  };
  for (const auto& c : cases) EXPECT_EQ(endpoints_for_peer(c.announced, c.remote), c.out) << c.name;
}

TEST(EndpointsForHostTest, TheReachedAddressThenAnnouncedThenHintsUpToEight) {
  // The reached endpoint stands second in `announced` but must come out first, as the one address
  // known to work.
  const PeerEndpoint reached = tcp_endpoint({192, 168, 1, 5}, 47822);
  const List announced = {quic_endpoint({192, 168, 1, 5}, 47821), reached};
  // This hint repeats an announced endpoint, so it must not use up one of the eight places.
  List hints = {quic_endpoint({192, 168, 1, 5}, 47821)};
  const List more = numbered_tcp({10, 0, 0, 1}, 8);
  hints.insert(hints.end(), more.begin(), more.end());
  List expected = {reached, quic_endpoint({192, 168, 1, 5}, 47821)};
  // Two places are taken by the reached and the announced endpoint, which leaves six of the eight
  // for new hints: ports 1000 to 1005.
  expected.insert(expected.end(), more.begin(), more.begin() + 6);
  EXPECT_EQ(endpoints_for_host(reached, announced, hints), expected);
}

// Endpoint lists in pairing records, read through the confirmation's record.
TEST(ReadPeerEndpointsTest, AcceptsTheWrittenFormAndItsVariations) {
  // Uses the real encoder, so the first check below is a round trip; the other inputs are
  // assembled by hand to reach forms that this encoder call does not give.
  const std::vector<std::uint8_t> written =
      codec::to_cbor(PairConfirmPayload{true, {tcp_endpoint({10, 0, 0, 2}, 47822), usb_endpoint("adb:1")}});
  // {"accept": true, "endpoints": [...]} with the list given in other forms.
  const auto confirm_with = [](std::vector<std::uint8_t> list) {
    // The map header promises two entries and the bytes end with the key `endpoints`, so `list`
    // must be exactly one CBOR item to complete the record.
    std::vector<std::uint8_t> out = {0xA2, 0x66, 'a', 'c', 'c', 'e', 'p', 't', 0xF5, 0x69,
                                     'e',  'n',  'd', 'p', 'o', 'i', 'n', 't', 's'};
    out.insert(out.end(), list.begin(), list.end());
    return out;
  };
  const auto text = [](std::string_view s) {
    std::vector<std::uint8_t> out;
    codec::CborWriter w(out);
    w.text(s);
    return out;
  };
  // Joins encoded pieces without adding anything, so the caller has to give array and map headers
  // whose counts match the pieces that follow.
  const auto cat = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // A complete map in itself, so it can stand as the value after any `address` key.
  const auto socket_address = cat({{0xA2}, text("type"), text("socket"), text("addr"), text("10.0.0.2:1")});
  const auto element = cat({{0xA2}, text("kind"), text("tcp"), text("address"), socket_address});
  const List one = {tcp_endpoint({10, 0, 0, 2}, 1)};

  struct Case {
    std::string name;
    std::vector<std::uint8_t> list;
    List out;
  };
  // Readers may not depend on key order, on definite lengths or on knowing each key. In the first
  // case the two closing 0xFF bytes end the map and then the array. The unknown key `x` holds a
  // map with an array inside, so skipping it means skipping a whole nested item and not just one
  // byte.
  const std::vector<Case> cases = {
      {"indefinite array of indefinite maps",
       cat({{0x9F, 0xBF}, text("kind"), text("tcp"), text("address"), socket_address, {0xFF, 0xFF}}), one},
      {"address first", cat({{0x81, 0xA2}, text("address"), socket_address, text("kind"), text("tcp")}), one},
      {"type after addr",
       cat({{0x81, 0xA2},
            text("kind"),
            text("tcp"),
            text("address"),
            {0xA2},
            text("addr"),
            text("10.0.0.2:1"),
            text("type"),
            text("socket")}),
       one},
      {"unknown keys in the element and the address",
       cat({{0x81, 0xA3},
            text("kind"),
            text("tcp"),
            text("x"),
            {0xA1, 0x61, 'y', 0x82, 0x01, 0x02},
            text("address"),
            {0xA3},
            text("type"),
            text("socket"),
            text("zone"),
            {0x07},
            text("addr"),
            text("10.0.0.2:1")}),
       one},
      {"empty", {0x80}, {}},
  };
  {
    auto read = codec::from_cbor<PairConfirmPayload>(written);
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(read->endpoints, (List{tcp_endpoint({10, 0, 0, 2}, 47822), usb_endpoint("adb:1")}));
  }
  // The list is reached through the whole record, so each case also shows that the reader stops
  // exactly at the end of the list.
  for (const auto& c : cases) {
    auto read = codec::from_cbor<PairConfirmPayload>(confirm_with(c.list));
    ASSERT_TRUE(read) << c.name << ": " << read.error().display();
    EXPECT_EQ(read->endpoints, c.out) << c.name;
  }

  struct Refusal {
    std::string name;
    std::vector<std::uint8_t> list;
    std::string text;
  };
  // A repeated key is refused even when both values are equal, and `webrtc` is refused because the
  // name in use is `web_rtc`. The last case puts a good element before a bad one: the read fails
  // as a whole and gives no partial list.
  const std::vector<Refusal> refusals = {
      {"not an array", {0xA0}, "invalid type: map, expected array"},
      {"an element not a map", {0x81, 0x01}, "invalid type: integer `1`, expected map"},
      {"a key not text", cat({{0x81, 0xA1, 0x01}, text("tcp")}), "invalid type: integer `1`, expected str or bytes"},
      {"kind twice",
       cat({{0x81, 0xA3}, text("kind"), text("tcp"), text("kind"), text("tcp"), text("address"), socket_address}),
       "duplicate field `kind`"},
      {"address missing", cat({{0x81, 0xA1}, text("kind"), text("tcp")}), "missing field `address`"},
      {"kind missing", cat({{0x81, 0xA1}, text("address"), socket_address}), "missing field `kind`"},
      {"address an array",
       cat({{0x81, 0xA2}, text("kind"), text("tcp"), text("address"), {0x82}, text("socket"), text("10.0.0.2:1")}),
       "invalid type: sequence, expected internally tagged enum PeerAddress"},
      {"address without type",
       cat({{0x81, 0xA2}, text("kind"), text("tcp"), text("address"), {0xA1}, text("addr"), text("10.0.0.2:1")}),
       "missing field `type`"},
      {"an unknown type",
       cat({{0x81, 0xA2}, text("kind"), text("tcp"), text("address"), {0xA1}, text("type"), text("pigeon")}),
       "unknown variant `pigeon`, expected one of `socket`, `memory`, `rendezvous`, `usb`, `relay`"},
      {"addr missing",
       cat({{0x81, 0xA2}, text("kind"), text("tcp"), text("address"), {0xA1}, text("type"), text("socket")}),
       "missing field `addr`"},
      {"addr not a socket address",
       cat({{0x81, 0xA2},
            text("kind"),
            text("tcp"),
            text("address"),
            {0xA2},
            text("type"),
            text("socket"),
            text("addr"),
            text("desk:1")}),
       "invalid socket address syntax"},
      {"kind webrtc", cat({{0x81, 0xA2}, text("kind"), text("webrtc"), text("address"), socket_address}),
       "unknown variant `webrtc`, expected one of `quic`, `tcp`, `web_rtc`, `usb`, `relay`, `memory`"},
      {"one bad element after a good one", cat({{0x82}, element, {0x01}}), "invalid type: integer `1`, expected map"},
  };
  // The texts are compared in full, so a change of wording in the decoder shows up here.
  for (const auto& r : refusals) {
    auto read = codec::from_cbor<PairConfirmPayload>(confirm_with(r.list));
    ASSERT_FALSE(read) << r.name;
    EXPECT_EQ(read.error().display(), r.text) << r.name;
  }
}

}  // namespace
}  // namespace vhb::pairing
