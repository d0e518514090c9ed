/*
 * Pins the beacon datagram format from both sides: the exact bytes encode_beacon writes, and what
 * decode_beacon accepts, cleans up or refuses. Most decoding tests start from valid_entries,
 * change one thing through with, without or an edit of the list, and let datagram put the magic
 * and the CBOR map around it. Because entries are written by callbacks, a test can place malformed
 * or unusual CBOR exactly where it wants it. The last test hands the encoder's output to a Python
 * CBOR reader, so that the two C++ sides cannot merely agree with each other.
 */
#include "discovery/beacon_record.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "codec/cbor_writer.hpp"
#include "discovery/tests/fixtures.hpp"
#include "testing/process.hpp"
#include "testing/hex.hpp"

namespace vhb::discovery {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Value = std::function<void(codec::CborWriter&)>;
// One map entry still to be written. The value is a function that writes itself, so it can be any
// CBOR item; key_as_bytes writes the key as a byte string instead of a text string.
struct Entry {
  std::string key;
  Value value;
  bool key_as_bytes = false;
};

Value text(std::string s) {
  return [s](codec::CborWriter& w) { w.text(s); };
}
Value uint(std::uint64_t v) {
  return [v](codec::CborWriter& w) { w.uint(v); };
}
// Takes CBOR that is encoded already, for items such as null, undefined, tags and negative
// numbers.
Value raw(Bytes b) {
  return [b](codec::CborWriter& w) { w.raw(b); };
}

const std::string kIdText = identity::encode_device_id(test::device_id(1));

// The baseline has to decode without error, or the refusal cases would pass for the wrong reason.
std::vector<Entry> valid_entries() {
  return {{"device_id", text(kIdText)}, {"name", text("Desk")},     {"device_type", text("laptop")},
          {"platform", text("linux")},  {"quic_port", uint(47821)}, {"tcp_port", uint(47822)},
          {"protocol_version", uint(1)}};
}

// Builds magic plus map. The writer appends to the same `out` that the direct push_back calls use,
// so the order of the statements is the order of the bytes.
Bytes datagram(const std::vector<Entry>& entries, bool indefinite = false) {
  Bytes out(kBeaconMagic.begin(), kBeaconMagic.end());
  codec::CborWriter w(out);
  if (indefinite) {
    // 0xBF opens a map of unstated length, which the 0xFF after the last entry must close.
    out.push_back(0xBF);
  } else {
    // Major type 5 is a map; the count comes from the list, so seven entries give the head 0xA7
    // and an added or removed entry keeps the map well formed.
    w.head(5, entries.size());
  }
  for (const auto& e : entries) {
    if (e.key_as_bytes) {
      w.bytes(std::span(reinterpret_cast<const std::uint8_t*>(e.key.data()), e.key.size()));
    } else {
      w.text(e.key);
    }
    e.value(w);
  }
  if (indefinite) out.push_back(0xFF);
  return out;
}

// Replaces the value of a key that is there. A key not in the list changes nothing and leaves a
// valid beacon, so the spelling matters. `v` is moved from at the match, which relies on each key
// occurring once.
std::vector<Entry> with(std::string key, Value v) {
  auto entries = valid_entries();
  for (auto& e : entries)
    if (e.key == key) e.value = std::move(v);
  return entries;
}

std::vector<Entry> without(const std::string& key) {
  auto entries = valid_entries();
  std::erase_if(entries, [&](const Entry& e) { return e.key == key; });
  return entries;
}

TEST(EncodeBeacon, WritesTheMagicThenADefiniteMapOfSevenKeysInOrder) {
  BeaconRecord r;
  r.device_id = test::device_id(1);
  r.name = "PC";
  r.device_type = identity::DeviceType::Desktop;
  r.platform = identity::Platform::Windows;
  r.quic_port = 50000;
  r.protocol_version = 1;
  // 0xA7 is 0xA0 + 7: the absent TCP port still counts as an entry.
  Bytes expected = {'V', 'H', 'B', 'B', 0xA7};
  auto add_text = [&](std::string_view s) {
    // The short text head holds lengths up to 23 only, as in 0x64 for "name"; the 31 characters of
    // the id need the longer head written by hand below.
    expected.push_back(static_cast<std::uint8_t>(0x60 + s.size()));
    expected.insert(expected.end(), s.begin(), s.end());
  };
  add_text("device_id");
  expected.push_back(0x78);  // 31 characters: one-byte length
  expected.push_back(31);
  expected.insert(expected.end(), kIdText.begin(), kIdText.end());
  add_text("name");
  add_text("PC");
  add_text("device_type");
  add_text("desktop");
  add_text("platform");
  add_text("windows");
  add_text("quic_port");
  // 0x19 announces a 16-bit number, and 0xC350 is 50000.
  expected.insert(expected.end(), {0x19, 0xC3, 0x50});
  add_text("tcp_port");
  // An absent port is written as null (0xF6), not left out.
  expected.push_back(0xF6);
  expected.push_back(0x70);  // "protocol_version" is 16 bytes
  const std::string_view pv = "protocol_version";
  expected.insert(expected.end(), pv.begin(), pv.end());
  expected.push_back(0x01);
  EXPECT_EQ(testing::to_hex(encode_beacon(r)), testing::to_hex(expected));
  // A 64-character name and two ports of three bytes each must still keep the datagram below 200
  // bytes.
  EXPECT_LT(encode_beacon(test::record(9, 65535, 65535, std::string(64, 'x'))).size(), 200u);
}

TEST(DecodeBeacon, ReadsBackWhatItWrites) {
  const auto r = test::record(4, std::nullopt, 9000, "Living room PC");
  // Compares the optional with the record, so a failed decode counts as unequal and needs no check
  // of its own.
  EXPECT_EQ(decode_beacon(encode_beacon(r)), r);
  const auto both = test::record(5);
  EXPECT_EQ(decode_beacon(encode_beacon(both)), both);
}

TEST(DecodeBeacon, TakesTheFormsOtherWritersMayUse) {
  // protocol_version is left at its default, which has to be 1 for the comparison with the decoded
  // entries to hold.
  BeaconRecord expected;
  expected.device_id = test::device_id(1);
  expected.name = "Desk";
  expected.device_type = identity::DeviceType::Laptop;
  expected.platform = identity::Platform::Linux;
  expected.quic_port = 47821;
  expected.tcp_port = 47822;

  auto reordered = valid_entries();
  std::reverse(reordered.begin(), reordered.end());
  auto byte_keys = valid_entries();
  for (auto& e : byte_keys) e.key_as_bytes = true;
  auto extra = valid_entries();
  // Placed between "name" and "device_type", so the decoder has to step over the whole nested
  // value to find the keys after it.
  extra.insert(extra.begin() + 2, {"future", raw({0x82, 0x01, 0xA1, 0x61, 'k', 0x80})});  // [1, {"k": []}]
  auto tagged = with("quic_port", raw({0xD8, 0x2A, 0x19, 0xBA, 0xCD}));                   // tag 42 in front of 47821
  // The id is also read in lower case and without dashes, unlike the enum names, whose case
  // counts.
  std::string lower = kIdText;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::erase(lower, '-');
  auto lower_id = with("device_id", text(lower));

  struct Case {
    const char* what;
    Bytes bytes;
  };
  const Case cases[] = {
      {"definite map", datagram(valid_entries())},          {"indefinite map", datagram(valid_entries(), true)},
      {"keys in reverse order", datagram(reordered)},       {"keys as byte strings", datagram(byte_keys)},
      {"an unknown key holding an array", datagram(extra)}, {"a tag in front of a value", datagram(tagged)},
  };
  for (const auto& c : cases) {
    auto got = decode_beacon(c.bytes);
    // ASSERT rather than EXPECT: the next line dereferences the optional.
    ASSERT_TRUE(got.has_value()) << c.what;
    EXPECT_EQ(*got, expected) << c.what;
  }
  auto id = decode_beacon(datagram(lower_id));
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->device_id, test::device_id(1));
}

TEST(DecodeBeacon, AbsentPortsMayBeNullUndefinedOrMissing) {
  struct Case {
    const char* what;
    std::vector<Entry> entries;
  };
  auto null_and_missing = with("quic_port", raw({0xF6}));
  std::erase_if(null_and_missing, [](const Entry& e) { return e.key == "tcp_port"; });
  const Case cases[] = {
      {"quic null, tcp missing", null_and_missing},
      {"both undefined",
       [] {
         // `with` changes one key, so the second port is set to undefined (0xF7) in the loop.
         auto e = with("quic_port", raw({0xF7}));
         for (auto& x : e)
           if (x.key == "tcp_port") x.value = raw({0xF7});
         return e;
       }()},
  };
  for (const auto& c : cases) {
    auto got = decode_beacon(datagram(c.entries));
    ASSERT_TRUE(got.has_value()) << c.what;
    EXPECT_FALSE(got->quic_port.has_value()) << c.what;
    EXPECT_FALSE(got->tcp_port.has_value()) << c.what;
  }
  // Zero is a port value that was sent, and must not be confused with an absent port.
  auto zero = decode_beacon(datagram(with("quic_port", uint(0))));
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->quic_port, std::optional<std::uint16_t>(0));
}

TEST(DecodeBeacon, RefusesBrokenBeacons) {
  auto twice = valid_entries();
  // Makes eight entries, and the head counts eight, so the repeated key is the only thing wrong.
  twice.push_back({"name", text("Other")});
  struct Case {
    const char* what;
    Bytes bytes;
  };
  Bytes wrong_magic = datagram(valid_entries());
  // Changes only the last byte of the magic; the map behind it stays valid.
  wrong_magic[3] = 'X';
  // The handwritten bytes: 0x80 is an empty array; 0xA7, 0x69 promises seven entries and a
  // nine-byte key, then ends; 0x41, 'A' is a byte string of one byte; 0x20 is -1. The numbers
  // 65536 and 70000 do not fit 16 bits, and a name of 257 bytes is one over the longest accepted.
  const Case cases[] = {
      {"3 bytes", {'V', 'H', 'B'}},
      {"the magic alone", {'V', 'H', 'B', 'B'}},
      {"wrong magic", wrong_magic},
      {"not a map", {'V', 'H', 'B', 'B', 0x80}},
      {"broken CBOR", {'V', 'H', 'B', 'B', 0xA7, 0x69}},
      {"name twice", datagram(twice)},
      {"no device_id", datagram(without("device_id"))},
      {"no name", datagram(without("name"))},
      {"no device_type", datagram(without("device_type"))},
      {"no platform", datagram(without("platform"))},
      {"no protocol_version", datagram(without("protocol_version"))},
      {"bad device id", datagram(with("device_id", text("not-an-id")))},
      {"device id as bytes", datagram(with("device_id", raw({0x41, 'A'})))},
      {"device type in another case", datagram(with("device_type", text("Laptop")))},
      {"device type not listed", datagram(with("device_type", text("watch")))},
      {"platform in another case", datagram(with("platform", text("Linux")))},
      {"platform not listed", datagram(with("platform", text("win")))},
      {"quic port 65536", datagram(with("quic_port", uint(65536)))},
      {"quic port -1", datagram(with("quic_port", raw({0x20})))},
      {"tcp port as text", datagram(with("tcp_port", text("80")))},
      {"protocol version 70000", datagram(with("protocol_version", uint(70000)))},
      {"name of 257 bytes", datagram(with("name", text(std::string(257, 'n'))))},
      {"name not a text", datagram(with("name", uint(7)))},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_beacon(c.bytes).has_value()) << c.what;
}

TEST(DecodeBeacon, AcceptsUpTo1024BytesAndCleansTheName) {
  auto exact = datagram(valid_entries());
  exact.resize(kMaxBeaconSize, 0x00);  // what follows the map is not looked at
  EXPECT_TRUE(decode_beacon(exact).has_value());
  // The padding was just accepted, so this one byte more can only be refused for the size.
  exact.push_back(0x00);
  EXPECT_FALSE(decode_beacon(exact).has_value());

  // Two limits apply to a name: up to 256 bytes are accepted on the wire, and 64 characters of
  // them are kept here.
  auto long_name = decode_beacon(datagram(with("name", text(std::string(256, 'n')))));
  ASSERT_TRUE(long_name.has_value());
  EXPECT_EQ(long_name->name, std::string(64, 'n'));
  // The zero-width space and the line break inside go, as do the spaces at both ends.
  auto dirty = decode_beacon(datagram(with("name", text("  Desk\u200B\n  "))));
  ASSERT_TRUE(dirty.has_value());
  EXPECT_EQ(dirty->name, "Desk");
  // An empty name is replaced by the default, whereas a beacon without the key is refused.
  auto empty = decode_beacon(datagram(with("name", text(""))));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->name, "Unnamed device");
}

// An independent CBOR reader sees the seven keys, in order, with their values.
TEST(EncodeBeacon, Cbor2ReadsTheMap) {
  const auto r = test::record(3, 47821, std::nullopt, "Kitchen");
  // The datagram travels as hex because it goes in as text on standard input. Python dicts keep
  // insertion order, so "keys" shows the order on the wire. A failed assert ends the script with a
  // nonzero exit code.
  const std::string script = R"(
import cbor2, json, sys
data = bytes.fromhex(sys.stdin.read().strip())
assert data[:4] == b"VHBB"
m = cbor2.loads(data[4:])
print(json.dumps({"keys": list(m.keys()), "map": m}))
)";
  auto result = testing::run_process({testing::kSystemPython, "-c", script}, testing::to_hex(encode_beacon(r)));
  // Stops here when the script failed, with its error text, instead of parsing output that is not
  // there.
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto j = nlohmann::json::parse(result.out);
  EXPECT_EQ(j["keys"],
            nlohmann::json::parse(
                R"(["device_id","name","device_type","platform","quic_port","tcp_port","protocol_version"])"));
  EXPECT_EQ(j["map"]["device_id"], identity::encode_device_id(r.device_id));
  EXPECT_EQ(j["map"]["name"], "Kitchen");
  EXPECT_EQ(j["map"]["device_type"], "desktop");
  EXPECT_EQ(j["map"]["platform"], "linux");
  EXPECT_EQ(j["map"]["quic_port"], 47821);
  EXPECT_TRUE(j["map"]["tcp_port"].is_null());
  EXPECT_EQ(j["map"]["protocol_version"], 1);
}

}  // namespace
}  // namespace vhb::discovery
