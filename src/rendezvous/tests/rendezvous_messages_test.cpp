// Signal's bytes, read both ways by python3-cbor2; the poll reply and TURN
// reply readers over tables of replies.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "rendezvous/rendezvous_messages.hpp"
#include "testing/hex.hpp"
#include "testing/process.hpp"

#include <fmt/format.h>
#include <sstream>

namespace vhb::rendezvous {
namespace {

using testing::from_hex;
using testing::to_hex;

// The sum is cut to eight bits, so it wraps: starting from 250 the values run 250, 7, 20, 33. That
// mixes numbers under 24, which CBOR writes in one byte, with larger ones that take two.
SessionId session_of(std::uint8_t first) {
  SessionId s{};
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(first + i * 13);
  return s;
}

Signal decoded(std::span<const std::uint8_t> bytes) {
  auto got = Signal::deserialize(bytes);
  if (!got) {
    // ADD_FAILURE records the error and carries on; the ASSERT macros cannot be used in a function
    // that returns a value. The empty Signal then lets the caller's comparison fail normally
    // instead of reading a missing value.
    ADD_FAILURE() << got.error().message;
    return {};
  }
  return std::move(*got);
}

TEST(Signal, OfferAndAnswerBytes) {
  SessionId session{};
  session[0] = 200;
  session[1] = 23;
  session[2] = 24;
  const Signal offer{Offer{session, "v=0", 1'700'000'000}};
  const Signal answer{Answer{session, "v=0"}};
  const auto o = encode_signal(offer);
  const auto a = encode_signal(answer);
  // A1 65 "Offer" / A1 66 "Answer", then the field map; 200 is 18 C8, 23 one byte, 24 two.
  EXPECT_EQ(to_hex(o).substr(0, 4), "a165");
  EXPECT_EQ(to_hex(a).substr(0, 4), "a166");
  // After the case name come a2 for two fields, 67 and "session", then 90 for an array of 16. The
  // elements 200, 23 and 24 are 18c8, 17 and 1818, and the other 13 are zero bytes, which makes 26
  // digits. Last come "sdp" and "v=0", each behind a 63.
  EXPECT_EQ(to_hex(a), "a166416e73776572a26773657373696f6e9018c8171818" + std::string(26, '0') + "6373647063763d30");
  EXPECT_EQ(decoded(o), offer);
  EXPECT_EQ(decoded(a), answer);
}

// Python writes the same values and reads ours back to the same structure.
TEST(Signal, Cbor2BothWays) {
  // Picked for the wide encodings: 300 characters need a two-byte length, and the time stamp is
  // the largest 64-bit value. The answer's text holds a two-byte UTF-8 character, so a length
  // counted in characters would be wrong.
  const Signal offer{Offer{session_of(250), std::string(300, 'x'), 18'446'744'073'709'551'615ULL}};
  const Signal answer{Answer{session_of(0), "a=\xc3\xa9"}};
  // Each input line gives one output line. "ours" lines are decoded and printed field by field;
  // the others are built in Python and printed as CBOR. The SDP travels as hex so that its content
  // cannot disturb the splitting on spaces and commas, and "-" stands for a missing ts. The
  // unpacking of v.items() fails unless the map has exactly one case.
  const std::string script = R"PY(
import sys, cbor2
for line in sys.stdin:
    kind, data = line.split()
    if kind == "ours":
        v = cbor2.loads(bytes.fromhex(data))
        (case, fields), = v.items()
        print(case, bytes(fields["session"]).hex(), fields["sdp"].encode().hex(), fields.get("ts", "-"))
    else:
        case, session, sdp, ts = data.split(",")
        fields = {"session": list(bytes.fromhex(session)), "sdp": bytes.fromhex(sdp).decode()}
        if ts != "-": fields["ts"] = int(ts)
        print(cbor2.dumps({case: fields}).hex())
)PY";
  std::string input;
  for (const auto* s : {&offer, &answer}) input += "ours " + to_hex(encode_signal(*s)) + "\n";
  input += "theirs Offer," + to_hex(session_of(250)) + "," + to_hex(testing::bytes_of(std::string(300, 'x'))) +
           ",18446744073709551615\n";
  input += "theirs Answer," + to_hex(session_of(0)) + "," + to_hex(testing::bytes_of("a=\xc3\xa9")) + ",-\n";
  auto res = testing::run_process({testing::kSystemPython, "-c", script}, input);
  ASSERT_EQ(res.exit_code, 0) << res.err;
  std::istringstream lines(res.out);
  // The output is read in the order the input was written: our offer, our answer, then Python's
  // offer and answer.
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "Offer " + to_hex(session_of(250)) + " " + to_hex(testing::bytes_of(std::string(300, 'x'))) +
                      " 18446744073709551615");
  std::getline(lines, line);
  EXPECT_EQ(line, "Answer " + to_hex(session_of(0)) + " " + to_hex(testing::bytes_of("a=\xc3\xa9")) + " -");
  std::getline(lines, line);
  // Byte equality needs the same field order on both sides. The script fills its dict as session,
  // sdp, ts, and cbor2 writes the entries in that order.
  EXPECT_EQ(from_hex(line), encode_signal(offer));
  EXPECT_EQ(decoded(from_hex(line)), offer);
  std::getline(lines, line);
  EXPECT_EQ(decoded(from_hex(line)), answer);
}

std::string session_cbor(std::size_t n) {
  // CBOR puts an array length under 24 into the first byte, so 16 gives 90 and 15 gives 8f; from
  // 24 on it is 98 and a length byte, which holds up to 255.
  std::string hex = n < 24 ? fmt::format("{:02x}", 0x80 + n) : fmt::format("98{:02x}", n);
  for (std::size_t i = 0; i < n; ++i) hex += "01";
  return hex;
}

TEST(Signal, ReaderRules) {
  const std::string session = "6773657373696f6e" + session_cbor(16);  // "session": [1 x16]
  const std::string sdp =
      "63736470"
      "6178";  // "sdp": "x"
  const std::string ts =
      "627473"
      "05";  // "ts": 5
  struct Case {
    const char* label;
    std::string hex;
    bool ok;
  };
  // Each hex string is a map header, the case name and the fields, so the count in the header must
  // follow the fields: a3 becomes a4 once "extra" with null (65 6578747261 f6) is added. Field
  // order, unknown fields and byte-string names (47 in place of 67) are accepted. Values are
  // stricter: an sdp given as a byte string (41 78) fails, and so does a session of 15 or 17
  // elements.
  const std::vector<Case> cases = {
      {"fields in another order", "a1654f66666572a3" + ts + sdp + session, true},
      {"an extra field",
       "a1654f66666572a4" + session + sdp + ts +
           "65"
           "6578747261"
           "f6",
       true},
      {"byte-string field names",
       "a1654f66666572a3"
       "4773657373696f6e" +
           session_cbor(16) +
           "43736470"
           "6178"
           "427473"
           "05",
       true},
      {"no ts", "a1654f66666572a2" + session + sdp, false},
      {"15 session elements",
       "a1654f66666572a3"
       "6773657373696f6e" +
           session_cbor(15) + sdp + ts,
       false},
      {"17 session elements",
       "a1654f66666572a3"
       "6773657373696f6e" +
           session_cbor(17) + sdp + ts,
       false},
      {"session as a byte string",
       "a1654f66666572a3"
       "6773657373696f6e"
       "50" +
           std::string(32, '1') + sdp + ts,
       false},
      {"session element 256",
       "a166416e73776572a2"
       "6773657373696f6e"
       "8f" +
           std::string(30, '1') + "190100" + sdp,
       false},
      {"repeated sdp", "a166416e73776572a3" + session + sdp + sdp, false},
      {"unknown case", "a1644f666672a2" + session + sdp, false},
      {"two cases", "a2654f66666572a3" + session + sdp + ts + "66416e73776572a2" + session + sdp, false},
      {"not a map", "80", false},
      {"sdp not text",
       "a166416e73776572a2" + session +
           "63736470"
           "4178",
       false},
  };
  for (const auto& c : cases) {
    auto got = Signal::deserialize(from_hex(c.hex));
    // The error text is read only when there is no value.
    EXPECT_EQ(got.has_value(), c.ok) << c.label << (got ? "" : ": " + got.error().message);
  }
}

TEST(PollResp, Reader) {
  struct Case {
    const char* json;
    std::optional<std::size_t> messages;
  };
  // Unknown members are ignored at both levels and member order is free. One entry with a missing
  // or wrongly typed member fails the whole reply, unlike a body that is not base64, which costs
  // the client just that message.
  const std::vector<Case> cases = {
      {R"({"messages":[]})", 0},
      {R"({"messages":[],"extra":1})", 0},
      {R"({"messages":[{"mailbox":"a","body":"AAE","x":[]},{"body":"","mailbox":"b"}]})", 2},
      {R"({})", std::nullopt},
      {R"()", std::nullopt},
      {R"([])", std::nullopt},
      {R"({"messages":[{"mailbox":"a"}]})", std::nullopt},
      {R"({"messages":[{"mailbox":1,"body":""}]})", std::nullopt},
      {R"({"messages":[1]})", std::nullopt},
      {R"({"messages":{}})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_poll_resp(c.json);
    // Ends the test on a mismatch, so that c.messages is known to hold a count when it is read
    // below.
    ASSERT_EQ(got.has_value(), c.messages.has_value()) << c.json;
    if (got) {
      EXPECT_EQ(got->messages.size(), *c.messages) << c.json;
    }
  }
}

TEST(TurnReply, Table) {
  const TurnServer t1{"turn:t1:3478", "u", "p"};
  struct Case {
    const char* json;
    std::optional<TurnInfo> want;
  };
  // A ttl that is missing, negative, fractional or a string falls back to 3600 without losing the
  // servers. "iceServers" and "urls" may each be a single item or a list. A URL counts when it
  // starts with "turn:", so a bare "turn:" passes while "turns:" and "turn" do not. Unusable
  // entries are skipped, as the last row shows, and the result is none when no server remains.
  const std::vector<Case> cases = {
      {R"({"ttl":600,"iceServers":{"urls":["stun:s:3478","turn:t1:3478"],"username":"u","credential":"p"}})",
       TurnInfo{{t1}, 600}},
      {R"({"ttl":-5,"iceServers":[{"urls":"turn:t1:3478","username":"u","credential":"p"}]})", TurnInfo{{t1}, 3600}},
      {R"({"ttl":1.5,"iceServers":[{"urls":"turn:t1:3478","username":"u","credential":"p"}]})", TurnInfo{{t1}, 3600}},
      {R"({"ttl":"600","iceServers":[{"urls":"turn:t1:3478","username":"u","credential":"p"}]})", TurnInfo{{t1}, 3600}},
      {R"({"iceServers":[{"urls":"turn:t1:3478","username":"u","credential":"p"}]})", TurnInfo{{t1}, 3600}},
      {R"({"iceServers":[{"urls":"turn:","username":"u","credential":"p"}]})", TurnInfo{{{"turn:", "u", "p"}}, 3600}},
      {R"({"iceServers":[{"urls":"turns:t1:5349","username":"u","credential":"p"}]})", std::nullopt},
      {R"({"iceServers":[{"urls":"turn","username":"u","credential":"p"}]})", std::nullopt},
      {R"({"iceServers":[{"urls":"turn:t1:3478","username":"u"}]})", std::nullopt},
      {R"({"iceServers":[{"urls":"turn:t1:3478","username":7,"credential":"p"}]})", std::nullopt},
      {R"({"iceServers":[{"urls":7,"username":"u","credential":"p"}]})", std::nullopt},
      {R"({"iceServers":[]})", std::nullopt},
      {R"({"iceServers":"turn:t1"})", std::nullopt},
      {R"({"ttl":600})", std::nullopt},
      {R"([1])", std::nullopt},
      {R"({"ttl":9,"iceServers":[1,{"urls":[1,"turn:a","stun:b","turn:b"],"username":"u","credential":"p"},)"
       R"({"urls":"turn:c","username":"v","credential":"q"}]})",
       TurnInfo{{{"turn:a", "u", "p"}, {"turn:b", "u", "p"}, {"turn:c", "v", "q"}}, 9}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_turn_reply_text(c.json), c.want) << c.json;
  // One JSON value followed only by white space.
  EXPECT_TRUE(parse_turn_reply_text(std::string(cases[0].json) + " \n"));
  // Anything but white space after the first value spoils the reply, even another valid JSON
  // value.
  EXPECT_FALSE(parse_turn_reply_text(std::string(cases[0].json) + " {}"));
  EXPECT_FALSE(parse_turn_reply_text(""));
}

}  // namespace
}  // namespace vhb::rendezvous
