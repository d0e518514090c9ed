/*
 * Checks both directions of the mDNS mapping: a BeaconRecord turned into names, a port and TXT
 * entries, and received entries turned back into a record and then into Discovery sightings. The
 * helpers build entry lists, so that a case is the valid set with one key changed. Reading is
 * lenient, as a bad value costs only its own field, but a bad or missing id rejects the whole
 * instance. Describing a service is strict and refuses entries that do not fit the TXT format.
 */
#include "discovery/mdns_service.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "discovery/discovery.hpp"
#include "discovery/mdns.hpp"
#include "discovery/mdns_responder.hpp"
#include "discovery/tests/fixtures.hpp"

namespace vhb::discovery {
namespace {

using test::ip;
using test::record;

// Keeps the given order and any repeats, which a map would lose and the parsing tests depend on. A
// nullopt value stands for a key without "=".
std::vector<TxtEntry> txt(std::initializer_list<std::pair<const char*, std::optional<std::string>>> entries) {
  std::vector<TxtEntry> out;
  for (const auto& [k, v] : entries) out.push_back({k, v});
  return out;
}

// The id has to stay the first entry, because the test of own sightings replaces it by index.
std::vector<TxtEntry> valid_txt() {
  return txt({{"id", identity::encode_device_id(test::device_id(1))},
              {"n", "Living room PC"},
              {"t", "desktop"},
              {"p", "windows"},
              {"v", "1"},
              {"q", "47821"},
              {"c", "47822"}});
}

// Changes one key of the valid entries: nullopt drops it, the marker "<no value>" leaves it bare,
// and other text replaces its value. The changed entry moves to the end, which does not matter
// while each key occurs once.
std::vector<TxtEntry> with(const char* key, std::optional<std::string> value) {
  auto entries = valid_txt();
  std::erase_if(entries, [&](const TxtEntry& e) { return e.key == key; });
  if (value) entries.push_back({key, *value == "<no value>" ? std::nullopt : value});
  return entries;
}

TEST(MdnsNames, InstanceAndHostNamesComeFromTheDeviceId) {
  const auto id = *identity::parse_device_id("ABCDE-FGHJK-MNPQR-STVWX-YZ012-A");
  // Without hyphens the id has 26 characters. The instance name keeps them all; the host name
  // takes the first 12 in lower case, between "vhb-" and ".local.".
  EXPECT_EQ(mdns_instance_name(id), "ABCDEFGHJKMNPQRSTVWXYZ012A");
  EXPECT_EQ(mdns_host_name(id), "vhb-abcdefghjkmn.local.");
}

TEST(MdnsTxt, WritesTheRecordAsShortEntries) {
  auto r = record(1, 47821, 47822, "Living room PC");
  r.platform = identity::Platform::Windows;
  const std::unordered_map<std::string, std::string> expected = {{"id", identity::encode_device_id(r.device_id)},
                                                                 {"n", "Living room PC"},
                                                                 {"t", "desktop"},
                                                                 {"p", "windows"},
                                                                 {"v", "1"},
                                                                 {"q", "47821"},
                                                                 {"c", "47822"}};
  EXPECT_EQ(mdns_txt_entries(r), expected);
  // The advertised port is the QUIC one if present, then the TCP one, then 0; the three records in
  // this test cover each step.
  EXPECT_EQ(mdns_service_port(r), 47821);

  auto tcp_only = mdns_txt_entries(record(1, std::nullopt, 47822));
  // An absent port leaves its key out altogether, so a reader can tell it from port 0.
  EXPECT_FALSE(tcp_only.contains("q"));
  EXPECT_EQ(tcp_only.at("c"), "47822");
  EXPECT_EQ(mdns_service_port(record(1, std::nullopt, 47822)), 47822);
  auto none = mdns_txt_entries(record(1, std::nullopt, std::nullopt));
  EXPECT_FALSE(none.contains("q"));
  EXPECT_FALSE(none.contains("c"));
  EXPECT_EQ(mdns_service_port(record(1, std::nullopt, std::nullopt)), 0);
}

// The map yields its entries in no fixed order, which is fine because no key repeats. The missing
// TCP port must come back as nullopt and not as 0.
TEST(MdnsTxt, ReadsBackWhatItWrites) {
  auto r = record(1, 47821, std::nullopt, "Kitchen");
  std::vector<TxtEntry> entries;
  for (const auto& [k, v] : mdns_txt_entries(r)) entries.push_back({k, v});
  EXPECT_EQ(beacon_from_txt(entries), r);
}

TEST(MdnsTxt, MissingOrInvalidValuesTakeTheirDefaults) {
  struct Case {
    const char* what;
    std::vector<TxtEntry> entries;
    identity::DeviceType type;
    identity::Platform platform;
    std::string name;
    std::optional<std::uint16_t> quic, tcp;
    std::uint16_t version;
  };
  using identity::DeviceType;
  using identity::Platform;
  // 0xC3 opens a two-byte sequence, but "(" is not a continuation byte.
  const std::string invalid_utf8 = "\xC3(";
  // A port must be a whole number within 16 bits: 70000 is above 65535 and "47821a" has a trailing
  // letter, so both leave it unset, while a leading plus is accepted and 0 is kept as a value.
  // Type words are case-sensitive, so "Phone" becomes Unknown. An unusable version counts as 1 and
  // an unusable name as "Unnamed device"; a usable name only loses its outer blanks and the
  // zero-width space.
  const Case cases[] = {
      {"all valid", valid_txt(), DeviceType::Desktop, Platform::Windows, "Living room PC", 47821, 47822, 1},
      {"type Phone", with("t", "Phone"), DeviceType::Unknown, Platform::Windows, "Living room PC", 47821, 47822, 1},
      {"type watch", with("t", "watch"), DeviceType::Unknown, Platform::Windows, "Living room PC", 47821, 47822, 1},
      {"type missing", with("t", std::nullopt), DeviceType::Unknown, Platform::Windows, "Living room PC", 47821, 47822,
       1},
      {"type tablet", with("t", "tablet"), DeviceType::Tablet, Platform::Windows, "Living room PC", 47821, 47822, 1},
      {"platform win", with("p", "win"), DeviceType::Desktop, Platform::Other, "Living room PC", 47821, 47822, 1},
      {"platform ios", with("p", "ios"), DeviceType::Desktop, Platform::Ios, "Living room PC", 47821, 47822, 1},
      {"q +47821", with("q", "+47821"), DeviceType::Desktop, Platform::Windows, "Living room PC", 47821, 47822, 1},
      {"q 70000", with("q", "70000"), DeviceType::Desktop, Platform::Windows, "Living room PC", std::nullopt, 47822, 1},
      {"q -1", with("q", "-1"), DeviceType::Desktop, Platform::Windows, "Living room PC", std::nullopt, 47822, 1},
      {"q empty", with("q", ""), DeviceType::Desktop, Platform::Windows, "Living room PC", std::nullopt, 47822, 1},
      {"q 47821a", with("q", "47821a"), DeviceType::Desktop, Platform::Windows, "Living room PC", std::nullopt, 47822,
       1},
      {"q without a value", with("q", "<no value>"), DeviceType::Desktop, Platform::Windows, "Living room PC",
       std::nullopt, 47822, 1},
      {"c 0", with("c", "0"), DeviceType::Desktop, Platform::Windows, "Living room PC", 47821, 0, 1},
      {"v missing", with("v", std::nullopt), DeviceType::Desktop, Platform::Windows, "Living room PC", 47821, 47822, 1},
      {"v unreadable", with("v", "one"), DeviceType::Desktop, Platform::Windows, "Living room PC", 47821, 47822, 1},
      {"v 2", with("v", "2"), DeviceType::Desktop, Platform::Windows, "Living room PC", 47821, 47822, 2},
      {"n missing", with("n", std::nullopt), DeviceType::Desktop, Platform::Windows, "Unnamed device", 47821, 47822, 1},
      {"n not UTF-8", with("n", invalid_utf8), DeviceType::Desktop, Platform::Windows, "Unnamed device", 47821, 47822,
       1},
      {"n dirty", with("n", " Den\u200B\t"), DeviceType::Desktop, Platform::Windows, "Den", 47821, 47822, 1},
  };
  for (const auto& c : cases) {
    auto r = beacon_from_txt(c.entries);
    ASSERT_TRUE(r.has_value()) << c.what;
    EXPECT_EQ(r->device_id, test::device_id(1)) << c.what;
    EXPECT_EQ(r->device_type, c.type) << c.what;
    EXPECT_EQ(r->platform, c.platform) << c.what;
    EXPECT_EQ(r->name, c.name) << c.what;
    EXPECT_EQ(r->quic_port, c.quic) << c.what;
    EXPECT_EQ(r->tcp_port, c.tcp) << c.what;
    EXPECT_EQ(r->protocol_version, c.version) << c.what;
  }
}

// "ID" comes first, so device 2 wins over the later "id" with device 3, and laptop wins over phone
// in the same way.
TEST(MdnsTxt, KeysIgnoreCaseAndTheFirstOfARepeatedKeyCounts) {
  auto entries = txt({{"ID", identity::encode_device_id(test::device_id(2))},
                      {"id", identity::encode_device_id(test::device_id(3))},
                      {"T", "laptop"},
                      {"t", "phone"},
                      {"Q", "1"}});
  auto r = beacon_from_txt(entries);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->device_id, test::device_id(2));
  EXPECT_EQ(r->device_type, identity::DeviceType::Laptop);
  EXPECT_EQ(r->quic_port, std::optional<std::uint16_t>(1));

  std::string lower = identity::encode_device_id(test::device_id(4));
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(beacon_from_txt(txt({{"id", lower}}))->device_id, test::device_id(4));
}

// Without an id there is no device to attach the other fields to, so an absent, malformed, bare or
// non-UTF-8 id gives no record at all.
TEST(MdnsTxt, AnInstanceWithoutAValidIdIsIgnored) {
  EXPECT_FALSE(beacon_from_txt(with("id", std::nullopt)).has_value());
  EXPECT_FALSE(beacon_from_txt(with("id", "not an id")).has_value());
  EXPECT_FALSE(beacon_from_txt(with("id", "<no value>")).has_value());
  EXPECT_FALSE(beacon_from_txt(with("id", "\xFF\xFE")).has_value());
}

TEST(MdnsTxt, RecordDataKeepsItsOrder) {
  // Length-prefixed strings as they travel: a value, a bare key, an empty value, a repeat.
  std::vector<std::uint8_t> rdata;
  for (std::string s : {"id=first", "flag", "n=", "id=second"}) {
    // One length byte precedes each string: "id=first" travels as 8 and then its 8 bytes.
    rdata.push_back(static_cast<std::uint8_t>(s.size()));
    rdata.insert(rdata.end(), s.begin(), s.end());
  }
  // "flag" has no "=" and reads as nullopt, while "n=" reads as an empty string. Both id entries
  // survive here; choosing the first is left to beacon_from_txt.
  const auto expected = txt({{"id", "first"}, {"flag", std::nullopt}, {"n", ""}, {"id", "second"}});
  EXPECT_EQ(parse_txt_rdata(rdata), expected);
}

TEST(ServiceDescription, RefusesEntriesTheResponderCannotCarry) {
  auto make = [](std::unordered_map<std::string, std::string> txt) {
    return ServiceDescription::make("_vhb._udp.local.", "X", "vhb-x.local.", {}, 1, std::move(txt), true);
  };
  EXPECT_TRUE(make({{"id", "x"}, {"n", std::string(64, 'n')}}));
  // The length byte allows 255 for key, "=" and value together: 1 + 1 + 253 is exactly 255, and
  // the 254-byte value below makes 256.
  EXPECT_TRUE(make({{"n", std::string(253, 'n')}}));
  struct Case {
    const char* what;
    std::unordered_map<std::string, std::string> txt;
  };
  const Case cases[] = {
      {"key with =", {{"a=b", "c"}}},
      {"key not ASCII", {{"n\xC3\xA9", "x"}}},
      {"empty key", {{"", "x"}}},
      {"entry of 256 bytes", {{"n", std::string(254, 'n')}}},
  };
  for (const auto& c : cases) {
    auto d = make(c.txt);
    ASSERT_FALSE(d) << c.what;
    EXPECT_EQ(d.error().kind(), MdnsError::Kind::describe) << c.what;
    EXPECT_FALSE(d.error().display().empty()) << c.what;
  }
  // With no QUIC port the service is announced on the TCP port. The address list stays empty
  // because address detection is switched on instead.
  auto own = describe_own_service(record(1, std::nullopt, 47822));
  ASSERT_TRUE(own);
  EXPECT_EQ(own->service_type(), "_vhb._udp.local.");
  EXPECT_EQ(own->instance_name(), mdns_instance_name(test::device_id(1)));
  EXPECT_EQ(own->host_name(), mdns_host_name(test::device_id(1)));
  EXPECT_EQ(own->port(), 47822);
  EXPECT_TRUE(own->addresses().empty());
  EXPECT_TRUE(own->detect_addresses());
}

TEST(ObserveResolved, OneSightingPerIpv4Address) {
  rt::TestClock clock;
  rt::ScopedClock scoped(clock);
  Discovery discovery(test::device_id(0));
  auto events = discovery.subscribe();

  ResolvedService service{"X", valid_txt(), {ip("192.168.1.20"), ip("fe80::5"), ip("10.0.0.5")}};
  observe_resolved(discovery, service);
  auto peers = discovery.peers();
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].source, DiscoverySource::Mdns);
  const std::vector<std::string> expected = {"quic://192.168.1.20:47821", "tcp://192.168.1.20:47822",
                                             "quic://10.0.0.5:47821", "tcp://10.0.0.5:47822"};
  std::vector<std::string> got;
  for (const auto& e : peers[0].endpoints) got.push_back(transport::to_string(e));
  EXPECT_EQ(got, expected);
  auto found = events.try_recv();
  ASSERT_TRUE(found.has_value());
  // Addresses are observed one at a time: the first creates the peer and its Found event with two
  // endpoints, the second adds two more to the peer without a further event.
  EXPECT_EQ(std::get<DiscoveryEvent::Found>(found->value).peer.endpoints.size(), 2u);  // the first address's
  EXPECT_FALSE(events.try_recv().has_value());

  // Three services that must leave no peer: one with IPv6 addresses only, one with an unreadable
  // id, and one carrying this device's own id.
  Discovery other(test::device_id(0));
  observe_resolved(other, ResolvedService{"Y", valid_txt(), {ip("fe80::5"), ip("2001:db8::1")}});
  observe_resolved(other, ResolvedService{"Z", with("id", "bad"), {ip("10.0.0.9")}});
  auto own_txt = valid_txt();
  own_txt[0].value = identity::encode_device_id(test::device_id(0));
  observe_resolved(other, ResolvedService{"Own", own_txt, {ip("10.0.0.1")}});
  EXPECT_TRUE(other.peers().empty());
}

}  // namespace
}  // namespace vhb::discovery
