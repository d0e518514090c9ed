/*
 * Pins down the exact text the trust file is written as, what its reader accepts and the wording
 * of its refusals. Saved text is compared with golden files and read back; the reader is also fed
 * JSON that is written by hand or made by changing one member of the two_devices() store. Accepted
 * input is judged by the records it yields and, in several tests, by saving them again, while
 * refusal() reduces a failure to its message. The last test covers the default grants and the two
 * orders in which grants are written.
 */
#include "trust/trust_file.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "codec/api.hpp"
#include "codec/base64.hpp"
#include "codec/text.hpp"
#include "testing/temp_dir.hpp"
#include "trust/tests/trust_fixtures.hpp"
#include "testing/paths.hpp"

namespace vhb::trust {
namespace {

using namespace test;
namespace fs = std::filesystem;

const fs::path kGolden = testing::source_file("src/trust/tests/golden");

// Compares with a golden file; VHB_UPDATE_GOLDEN=1 rewrites it instead.
void expect_golden(const std::string& name, const std::string& text) {
  const fs::path path = kGolden / name;
  // Any value of the variable counts, even an empty one. The file is then written just before it
  // is read, so the comparison below proves nothing in such a run.
  if (std::getenv("VHB_UPDATE_GOLDEN")) testing::write_file(path, text);
  EXPECT_EQ(text, testing::read_file(path)) << name;
}

codec::Result<Persisted> read_text(const std::string& text) { return Persisted::deserialize(codec::as_bytes(text)); }

// The reader's refusal without its position.
std::string refusal(const std::string& text) {
  // Text that is accepted gives "(read)", so a case that expected a refusal fails with a readable
  // difference.
  auto r = read_text(text);
  if (r) return "(read)";
  const auto& m = r.error().message;
  // A message without a position is kept whole: rfind then gives npos, and substr takes
  // everything.
  return m.substr(0, m.rfind(" at line "));
}

// A store of two contrasting records: one with its fields filled in, and one whose last_seen,
// grants and endpoints are left at their defaults. The golden file holds this store's text, so a
// change here needs that file rewritten too.
Persisted two_devices() {
  // The seeds are searched for, not written down, because an id is derived from its key; the
  // search starts at 1 and so finds the same seeds on each run.
  const std::uint8_t letter = seed_whose_id_starts_with_digit(false);
  const std::uint8_t digit = seed_whose_id_starts_with_digit(true);
  TrustedDevice a;
  a.info = device_info(letter, "Pixel \"7\"\nPro");
  a.display_name = "Émile's phone";
  a.paired_at = 1'765'000'000;
  a.last_seen = 1'765'000'100;
  a.grants = default_grants();
  // Covers IPv6 with a scope, IPv4, and the usb and relay addresses, whose members differ from
  // those of a socket.
  a.endpoints = {socket_endpoint(transport::TransportKind::Quic, "[fe80::1%7]:47822"),
                 socket_endpoint(transport::TransportKind::Tcp, "192.0.2.7:47823"),
                 {transport::TransportKind::Usb, transport::PeerAddress::usb("adb:R58M")},
                 {transport::TransportKind::Relay, transport::PeerAddress::relay("https://relay.example", "tok")}};
  TrustedDevice b;
  b.info = device_info(digit, "Desk");
  b.info.device_type = identity::DeviceType::Desktop;
  b.info.platform = identity::Platform::Windows;
  b.display_name = "Desk";
  b.paired_at = 1'765'000'000;
  b.blocked = true;
  Persisted p;
  // The letter id goes in first although it is saved second, so the order in the file can't be
  // mere insertion order.
  p.devices[identity::encode_device_id(a.info.device_id)] = a;
  p.devices[identity::encode_device_id(b.info.device_id)] = b;
  return p;
}

TEST(TrustFile, AnEmptyStoreIsFourLines) {
  const std::string text = Persisted{}.serialize();
  EXPECT_EQ(text, "{\n  \"version\": 1,\n  \"devices\": {}\n}");
  expect_golden("empty.json", text);
  auto back = read_text(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_TRUE(back->devices.empty());
}

TEST(TrustFile, TwoDevicesInTheExactLayout) {
  const auto p = two_devices();
  const std::string text = p.serialize();
  // Compares the whole layout; the searches below repeat single points of it, so that they still
  // hold when the golden file is being rewritten.
  expect_golden("two_devices.json", text);
  // Id texts in byte order: the one beginning with a digit first.
  const auto first_key = text.find("\"devices\": {\n    \"") + 18;
  // The text searched for is 18 characters long, so first_key is the place of the first character
  // of the first id.
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[first_key]))) << text.substr(first_key, 31);
  // Non-ASCII unescaped; quotes and line feeds escaped.
  EXPECT_NE(text.find("\"display_name\": \"Émile's phone\""), std::string::npos);
  EXPECT_NE(text.find("\"device_name\": \"Pixel \\\"7\\\"\\nPro\""), std::string::npos);
  EXPECT_NE(text.find("\"endpoints\": []"), std::string::npos);
  EXPECT_NE(text.find("\"last_seen\": null"), std::string::npos);
  EXPECT_EQ(text.back(), '}');

  // Reads the golden file and not the string just made, so the stored file itself is shown to load
  // and to save again byte for byte.
  auto back = read_text(testing::read_file(kGolden / "two_devices.json"));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->devices, p.devices);
  EXPECT_EQ(back->serialize(), text);
}

TEST(TrustFile, ThePositionalFormReadsAsTheObjectForm) {
  const auto p = two_devices();
  // Rewrite every record as an array of its values in declared order.
  nlohmann::json tree = nlohmann::json::parse(p.serialize());
  nlohmann::json devices = nlohmann::json::object();
  for (auto& [key, d] : tree["devices"].items()) {
    // Values are picked by name because nlohmann's object keeps its members sorted by name, while
    // the positional form depends on the declared order.
    const auto& i = d["info"];
    nlohmann::json info = {i["device_id"],   i["device_type"], i["platform"],
                           i["device_name"], i["public_key"],  i["created_at"]};
    nlohmann::json endpoints = nlohmann::json::array();
    for (auto& e : d["endpoints"]) endpoints.push_back(nlohmann::json::array({e["kind"], e["address"]}));
    // Only the records turn into arrays; the map of devices, the grants and each address remain
    // objects.
    devices[key] = nlohmann::json::array(
        {info, d["display_name"], d["paired_at"], d["last_seen"], d["grants"], d["blocked"], endpoints});
  }
  const std::string positional = nlohmann::json::array({1, devices}).dump(2);
  auto back = read_text(positional);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->devices, p.devices);
}

TEST(TrustFile, OptionalMembersAndUnknownOnes) {
  const auto info = codec::to_json(device_info(9));
  // last_seen and endpoints are absent, "zz" and "extra" are unknown, and url's grant is spelled
  // as an object holding null instead of a string. The key "K" is not the device's id, and the
  // reader keeps it as it is. Doubled braces are fmt's escape for single ones.
  const std::string text = fmt::format(
      R"({{"zz":[1,{{"deep":true}}],"version":1,"devices":{{"K":{{"info":{},"display_name":"d","paired_at":5,)"
      R"("grants":{{"clipboard":"ask","url":{{"deny":null}}}},"blocked":false,"extra":{{"a":[]}}}}}}}})",
      info);
  auto r = read_text(text);
  ASSERT_TRUE(r) << r.error().message;
  const auto& d = r->devices.at("K");
  EXPECT_FALSE(d.last_seen);
  EXPECT_TRUE(d.endpoints.empty());
  EXPECT_EQ(d.grants,
            (Grants{{protocol::Capability::Clipboard, Grant::Ask}, {protocol::Capability::Url, Grant::Deny}}));
  // Saving writes the absent members out with their defaults and drops the unknown ones, so these
  // do not survive a load and a save.
  const std::string saved = r->serialize();
  EXPECT_NE(saved.find("\"last_seen\": null"), std::string::npos);
  EXPECT_NE(saved.find("\"endpoints\": []"), std::string::npos);
  EXPECT_EQ(saved.find("extra"), std::string::npos);
  EXPECT_EQ(saved.find("zz"), std::string::npos);
}

// One device record whose member `field` holds `value` (JSON text).
std::string with_member(std::string_view field, std::string_view value) {
  nlohmann::json tree = nlohmann::json::parse(two_devices().serialize());
  // The first key in byte order is the id beginning with a digit, so the record changed is the one
  // named "Desk".
  auto& d = tree["devices"].begin().value();
  // "info." is five characters, so "info.device_type" changes device_type inside info, while plain
  // "info" replaces the whole record. A name not present yet would be added.
  if (field.starts_with("info.")) {
    d["info"][std::string(field.substr(5))] = nlohmann::json::parse(value);
  } else {
    d[std::string(field)] = nlohmann::json::parse(value);
  }
  return tree.dump();
}

// Puts v into the text as it stands, without the parse and dump of with_member, so the reader sees
// the number exactly as typed.
std::string with_version(std::string_view v) { return fmt::format(R"({{"version":{},"devices":{{}}}})", v); }

struct Refusal {
  const char* name;
  std::string text;
  std::string error;
};

TEST(TrustFile, RefusalTexts) {
  // 32 bytes take 43 symbols without padding. The first 42 hold 31 whole bytes and four spare
  // bits, which are zero for this key, so the shortened key fails on its length alone.
  const std::string key = codec::base64url_encode_nopad(device_info(1).public_key);
  // with_member parses its value and dumps it again, so the reader gets 1e3 as 1000.0, and
  // 18446744073709551616, one more than u64 holds, as a floating point number. The repeated
  // version has to be raw text, since a parsed tree keeps one member per name. Symbols 43 and 47
  // in the errors are the byte values of + and /.
  const std::vector<Refusal> cases = {
      {"version -1", with_version("-1"), "invalid value: integer `-1`, expected u32"},
      {"version 1.5", with_version("1.5"), "invalid type: floating point `1.5`, expected u32"},
      {"version as a string", with_version("\"1\""), "invalid type: string \"1\", expected u32"},
      {"version too large", with_version("4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {"missing devices", R"({"version":1})", "missing field `devices`"},
      {"repeated version", R"({"version":1,"version":1,"devices":{}})", "duplicate field `version`"},
      {"devices as a list", R"({"version":1,"devices":[]})", "invalid type: sequence, expected a map"},
      {"top level not a record", "\"x\"", "invalid type: string \"x\", expected struct Persisted"},
      {"record not a record", R"({"version":1,"devices":{"K":7}})",
       "invalid type: integer `7`, expected struct TrustedDevice"},
      {"grant maybe", with_member("grants", R"({"clipboard":"maybe"})"),
       "unknown variant `maybe`, expected one of `allow`, `ask`, `deny`"},
      {"capability with a capital", with_member("grants", R"({"Clipboard":"allow"})"),
       "unknown variant `Clipboard`, expected one of `file_transfer`, `clipboard`, `url`, `continue`, `my_drop`, "
       "`print`, `notification`, `remote_input`, `camera`, `file_browser`, `cert_move`, `photo_backup`, "
       "`find_device`, `folder_sync`, `search`, `snippets`, `lock_screen`"},
      {"grants as a list", with_member("grants", "[]"), "invalid type: sequence, expected a map"},
      {"device type as a number", with_member("info.device_type", "2"), "expected value"},
      {"device type object with 1", with_member("info.device_type", R"({"phone":1})"),
       "invalid type: integer `1`, expected unit"},
      {"device type object with two members", with_member("info.device_type", R"({"phone":null,"laptop":null})"),
       "expected `}`"},
      {"paired_at negative", with_member("paired_at", "-5"), "invalid value: integer `-5`, expected u64"},
      {"paired_at fraction", with_member("paired_at", "5.5"), "invalid type: floating point `5.5`, expected u64"},
      {"paired_at exponent", with_member("paired_at", "1e3"), "invalid type: floating point `1000.0`, expected u64"},
      {"paired_at beyond u64", with_member("paired_at", "18446744073709551616"),
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {"last_seen as text", with_member("last_seen", "\"now\""), "invalid type: string \"now\", expected u64"},
      {"blocked as a number", with_member("blocked", "1"), "invalid type: integer `1`, expected a boolean"},
      {"display name as a number", with_member("display_name", "1"), "invalid type: integer `1`, expected a string"},
      {"endpoints as a map", with_member("endpoints", "{}"), "invalid type: map, expected a sequence"},
      {"endpoint as a string", with_member("endpoints", R"(["x"])"),
       "invalid type: string \"x\", expected struct PeerEndpoint"},
      {"endpoint array too short", with_member("endpoints", R"([["tcp"]])"),
       "invalid length 1, expected struct PeerEndpoint with 2 elements"},
      {"endpoint kind webrtc", with_member("endpoints", R"([{"kind":"webrtc","address":{"type":"usb","path":""}}])"),
       "unknown variant `webrtc`, expected one of `quic`, `tcp`, `web_rtc`, `usb`, `relay`, `memory`"},
      {"address tag Socket", with_member("endpoints", R"([{"kind":"tcp","address":{"type":"Socket","addr":""}}])"),
       "unknown variant `Socket`, expected one of `socket`, `memory`, `rendezvous`, `usb`, `relay`"},
      {"address host name", with_member("endpoints", R"([{"kind":"tcp","address":{"type":"socket","addr":"host:1"}}])"),
       "invalid socket address syntax"},
      {"info missing", with_member("info", "{}"), "missing field `device_id`"},
      {"info too short", with_member("info", "[]"), "invalid length 0, expected struct DeviceInfo with 6 elements"},
      {"bad device id", with_member("info.device_id", "\"AAAAA\""),
       "corrupt identity data: device id must encode exactly 16 bytes"},
      {"31-byte key", with_member("info.public_key", "\"" + key.substr(0, 42) + "\""),
       "corrupt identity data: public key must be 32 bytes"},
      {"key with +", with_member("info.public_key", "\"+" + key.substr(1) + "\""), "Invalid symbol 43, offset 0."},
      {"key with /", with_member("info.public_key", "\"/" + key.substr(1) + "\""), "Invalid symbol 47, offset 0."},
      {"key with padding", with_member("info.public_key", "\"" + key + "=\""), "Invalid padding"},
      {"byte-order mark", "\xEF\xBB\xBF" + Persisted{}.serialize(), "expected value"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.text), c.error) << c.name;
}

TEST(TrustFile, WhiteSpaceAroundIsFineAndPositionsAreReported) {
  EXPECT_TRUE(read_text(" \t\r\n" + Persisted{}.serialize() + "\n\n"));
  auto trailing = read_text(Persisted{}.serialize() + " x");
  ASSERT_FALSE(trailing);
  EXPECT_NE(trailing.error().message.find(" at line 4 column "), std::string::npos) << trailing.error().message;
  auto r = read_text("{\n  \"version\": -1,\n  \"devices\": {}\n}");
  ASSERT_FALSE(r);
  // In the second line the minus sign is at column 14 and the 1 at column 15: the position is that
  // of the number's last character.
  EXPECT_EQ(r.error().message, "invalid value: integer `-1`, expected u32 at line 2 column 15");
}

TEST(TrustFile, VersionsOtherThanOneLoad) {
  // 0 and 4294967295 are the ends of the u32 range; the next number up is refused in RefusalTexts.
  for (const char* v : {"0", "2", "4294967295"}) {
    auto r = read_text(with_version(v));
    ASSERT_TRUE(r) << v;
    EXPECT_EQ(std::to_string(r->version), v);
  }
}

TEST(TrustFile, PositionalDeviceMayEndAfterBlocked) {
  const auto info = codec::to_json(device_info(3));
  // The six values run from info to blocked; the missing seventh, endpoints, reads as an empty
  // list.
  auto six = read_text(fmt::format(R"({{"version":1,"devices":{{"K":[{},"d",1,null,{{}},true]}}}})", info));
  ASSERT_TRUE(six) << six.error().message;
  EXPECT_TRUE(six->devices.at("K").endpoints.empty());
  EXPECT_TRUE(six->devices.at("K").blocked);
  // Five values stop before blocked, which has no default. The message speaks of 7 elements
  // although 6 are enough.
  EXPECT_EQ(refusal(fmt::format(R"({{"version":1,"devices":{{"K":[{},"d",1,null,{{}}]}}}})", info)),
            "invalid length 5, expected struct TrustedDevice with 7 elements");
  // One value beyond endpoints is refused, whereas an unknown member of the object form is
  // skipped.
  EXPECT_EQ(refusal(fmt::format(R"({{"version":1,"devices":{{"K":[{},"d",1,null,{{}},true,[],0]}}}})", info)),
            "invalid length 8, expected fewer elements in array");
}

TEST(TrustFile, LowerCaseIdsReadAndAreWrittenCanonically) {
  const auto p = two_devices();
  const std::string canonical = p.devices.begin()->first;
  std::string loose;
  for (char c : canonical)
    if (c != '-') loose += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Only the id inside info is loosened; the map key keeps its canonical spelling. Equal records
  // and equal text show that the spelling read is not carried into the save.
  auto r = read_text(with_member("info.device_id", "\"" + loose + "\""));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->devices, p.devices);
  EXPECT_EQ(r->serialize(), p.serialize());
}

// An address whose unknown member nests `levels` arrays deep. The address
// object is the sixth level: file, devices, device, endpoints, endpoint, address.
std::string deep_address(std::size_t levels) {
  const std::string nest = std::string(levels, '[') + std::string(levels, ']');
  // The nest sits in an unknown member of an otherwise valid address, so depth is the only thing
  // that can be refused.
  return with_member("endpoints", R"([{"kind":"usb","address":{"type":"usb","path":"p","x":)" + nest + "}}]");
}

TEST(TrustFile, NestingStopsAtTheHundredAndTwentyEighthLevel) {
  // 127 - 6 = 121 arrays below the address put the innermost on level 127, which is accepted; one
  // more makes 128.
  EXPECT_TRUE(read_text(deep_address(127 - 6)));
  EXPECT_EQ(refusal(deep_address(128 - 6)), "recursion limit exceeded");
  // Skipped members elsewhere do not count.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  EXPECT_TRUE(read_text(R"({"x":)" + deep + R"(,"version":1,"devices":{}})"));
}

TEST(Grants, DefaultsAndTheirJsonValue) {
  const auto g = default_grants();
  ASSERT_EQ(g.size(), 17u);
  std::size_t allowed = 0;
  for (const auto& [c, grant] : g) {
    // With no grant at ask and 6 of the 17 at allow, the other 11 must be deny.
    EXPECT_NE(grant, Grant::Ask);
    allowed += grant == Grant::Allow;
  }
  EXPECT_EQ(allowed, 6u);
  EXPECT_EQ(g.at(protocol::Capability::Print), Grant::Allow);
  EXPECT_EQ(g.at(protocol::Capability::RemoteInput), Grant::Deny);
  const Grants some = {{protocol::Capability::LockScreen, Grant::Ask},
                       {protocol::Capability::Clipboard, Grant::Allow},
                       {protocol::Capability::FileTransfer, Grant::Deny}};
  // The tree sorts by name, so clipboard comes before file_transfer, though neither the list above
  // nor the protocol has them so.
  EXPECT_EQ(serialize_grants(some).dump(), R"({"clipboard":"allow","file_transfer":"deny","lock_screen":"ask"})");
  EXPECT_EQ(serialize_grants({}).dump(), "{}");
  // Text written straight from the grants follows the protocol's order, the one listed in the
  // unknown variant message, so file_transfer comes first.
  EXPECT_EQ(codec::to_json(some), R"({"file_transfer":"deny","clipboard":"allow","lock_screen":"ask"})");
}

}  // namespace
}  // namespace vhb::trust
