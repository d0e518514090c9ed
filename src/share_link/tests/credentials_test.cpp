// Share-link credentials, link text, derivations and both sealing forms,
// checked against /usr/bin/python3's hmac, b3sum --derive-key and
// python3-cryptography's ChaCha20-Poly1305, both ways.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "codec/base64.hpp"
#include "crypto/random.hpp"
#include "testing/hex.hpp"
#include "testing/paths.hpp"
#include "testing/process.hpp"
#include "share_link/credentials.hpp"
#include "share_link/download.hpp"
#include "share_link/frame_cipher.hpp"

namespace vhb::share_link {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::bytes_of;
using testing::from_hex;
using testing::to_hex;

// One JSON request per line, one JSON reply per line.
constexpr const char* kPeer = R"PY(
import sys, json, hmac, hashlib, subprocess
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.exceptions import InvalidTag
def mailbox(token):
    out = subprocess.run(["b3sum", "--derive-key", "vhb-rendezvous-mailbox-v1", "--no-names"],
                         input=bytes.fromhex(token), capture_output=True, check=True).stdout.decode().split()[0]
    return "g" + out[:31]
def frame_nonce(d, n): return bytes([d, 0, 0, 0]) + n.to_bytes(8, "big")
for line in sys.stdin:
    r = json.loads(line)
    key = bytes.fromhex(r["key"]); sid = r["id"].encode()
    offer = hmac.new(key, b"vhb-share-offer-rd-v1" + sid, hashlib.sha256).hexdigest()
    answer = hmac.new(key, b"vhb-share-answer-rd-v1" + sid, hashlib.sha256).hexdigest()
    cipher = hmac.new(key, b"vhb-share-aead", hashlib.sha256).digest()
    aead = ChaCha20Poly1305(cipher)
    out = {"offer": offer, "answer": answer, "offer_mailbox": mailbox(offer), "answer_mailbox": mailbox(answer),
           "cipher": cipher.hex()}
    if "open_signal" in r:
        b = bytes.fromhex(r["open_signal"])
        try: out["opened"] = aead.decrypt(b[:12], b[12:], r["ad"].encode()).hex() if len(b) >= 28 else None
        except InvalidTag: out["opened"] = None
    if "open_frame" in r:
        try: out["opened"] = aead.decrypt(frame_nonce(r["dir"], r["seq"]), bytes.fromhex(r["open_frame"]), b"").hex()
        except InvalidTag: out["opened"] = None
    if "seal_signal" in r:
        n = bytes.fromhex(r["nonce"])
        out["sealed"] = (n + aead.encrypt(n, bytes.fromhex(r["seal_signal"]), r["ad"].encode())).hex()
    if "seal_frame" in r:
        out["sealed"] = aead.encrypt(frame_nonce(r["dir"], r["seq"]), bytes.fromhex(r["seal_frame"]), b"").hex()
    print(json.dumps(out))
)PY";

// Sends the whole batch to one Python process through stdin and pairs replies with requests by
// position. Text after the last newline is dropped, so a script that stops early yields fewer
// replies than requests; callers compare the sizes before they index. A non-zero exit code is
// recorded as a failure along with stderr, but the replies read so far are still returned.
std::vector<nlohmann::json> ask_python(const std::vector<nlohmann::json>& requests) {
  std::string input;
  // dump() escapes line breaks inside strings, so a request stays on one line, as the reader loop
  // in the script needs.
  for (const auto& r : requests) input += r.dump() + "\n";
  auto res = testing::run_process({testing::kSystemPython, "-c", kPeer}, input);
  EXPECT_EQ(res.exit_code, 0) << res.err;
  std::vector<nlohmann::json> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < res.out.size(); ++i) {
    if (res.out[i] != '\n') continue;
    out.push_back(nlohmann::json::parse(res.out.substr(start, i - start)));
    start = i + 1;
  }
  return out;
}

// The key travels as hex because JSON has no raw bytes. The id goes as its text, since the HMAC
// input is the 32 characters themselves and not the 16 bytes they spell.
nlohmann::json request_for(const ShareCredentials& c) { return {{"key", to_hex(c.key.span())}, {"id", c.id}}; }

ShareCredentials fixed_credentials() {
  ShareCredentials c;
  c.id = "00112233445566778899aabbccddeeff";
  // The cast wraps: i = 15 gives 0xff, i = 16 gives 0x100, which is stored as 0x00, and i = 31
  // ends at 0x0f. The literal link text below depends on exactly these bytes.
  for (std::size_t i = 0; i < 32; ++i) c.key[i] = static_cast<std::uint8_t>(0xf0 + i);
  return c;
}

TEST(ShareCredentials, FreshIdAndKeyAndTheLinkText) {
  // Keys are random, so a wrong alphabet or stray padding shows up with some keys and not with
  // others; repeating the round makes a miss unlikely.
  for (int round = 0; round < 50; ++round) {
    const auto c = generate_share_credentials();
    ASSERT_EQ(c.id.size(), 32u);
    EXPECT_EQ(c.id.find_first_not_of("0123456789abcdef"), std::string::npos) << c.id;
    const auto url = share_link_url(c, "https://share.example");
    const std::string prefix = "https://share.example/r/#2." + c.id + ".";
    ASSERT_TRUE(url.starts_with(prefix)) << url;
    const auto key = url.substr(prefix.size());
    // 32 bytes are 256 bits at 6 bits a character: 42 full characters and a 43rd for the last 4
    // bits, with the padding left out.
    EXPECT_EQ(key.size(), 43u);
    EXPECT_EQ(key.find_first_of("+/="), std::string::npos) << key;
    auto decoded = codec::base64url_decode_nopad(key);
    ASSERT_TRUE(decoded);
    // The decoded text must give back the key itself, so the link alone is enough for the browser
    // to derive the tokens, mailboxes and cipher key.
    EXPECT_EQ(*decoded, Bytes(c.key.begin(), c.key.end()));
  }
  EXPECT_NE(generate_share_credentials().id, generate_share_credentials().id);
}

TEST(ShareCredentials, TrailingSlashesOfTheSiteGo) {
  const auto c = fixed_credentials();
  // The id followed by the fixed key in base64url. This key yields both '-' and '_', so the text
  // would differ under the standard alphabet.
  const std::string tail = "/r/#2.00112233445566778899aabbccddeeff.8PHy8_T19vf4-fr7_P3-_wABAgMEBQYHCAkKCwwNDg8";
  const struct {
    std::string_view site;
    std::string url;
  } cases[] = {
      {"https://s.example", "https://s.example" + tail},
      {"https://s.example/", "https://s.example" + tail},
      {"https://s.example//", "https://s.example" + tail},
      {"https://s.example/base///", "https://s.example/base" + tail},
      {"", tail},
      {"///", tail},
  };
  // However many slashes end the site, they go, while a path such as /base stays. An empty site
  // and one made of slashes both leave the bare path and fragment.
  for (const auto& k : cases) EXPECT_EQ(share_link_url(c, k.site), k.url) << k.site;
}

TEST(ShareCredentials, TokensMailboxesAndCipherKeyMatchPython) {
  // One known key and four random ones, so agreement does not hang on a single value.
  std::vector<ShareCredentials> creds;
  creds.push_back(fixed_credentials());
  for (int i = 0; i < 4; ++i) creds.push_back(generate_share_credentials());
  std::vector<nlohmann::json> requests;
  for (const auto& c : creds) requests.push_back(request_for(c));
  const auto replies = ask_python(requests);
  // Fatal, because the loop indexes the replies by the position of the credentials.
  ASSERT_EQ(replies.size(), creds.size());
  for (std::size_t i = 0; i < creds.size(); ++i) {
    const auto& c = creds[i];
    EXPECT_EQ(share_offer_read_token(c), replies[i]["offer"].get<std::string>());
    EXPECT_EQ(share_answer_read_token(c), replies[i]["answer"].get<std::string>());
    // A mailbox follows from its read token and not directly from the key: Python hashes the
    // token's decoded bytes with BLAKE3 in derive-key mode and keeps "g" plus the first 31 hex
    // characters, 32 in all.
    EXPECT_EQ(share_offer_mailbox(c), replies[i]["offer_mailbox"].get<std::string>());
    EXPECT_EQ(share_answer_mailbox(c), replies[i]["answer_mailbox"].get<std::string>());
    EXPECT_EQ(to_hex(share_cipher(c).span()), replies[i]["cipher"].get<std::string>());
  }
}

TEST(ShareCredentials, SealedSignalsBothWaysWithPython) {
  const auto c = generate_share_credentials();
  const auto offer = share_offer_mailbox(c);
  const auto answer = share_answer_mailbox(c);
  const Bytes plain = bytes_of(R"({"sdp":"v=0\r\n"})");
  const auto ours = seal_share_signal(c, offer, plain);
  // A sealed signal is the 12-byte nonce, the ciphertext at the length of the plaintext, and the
  // 16-byte tag: 28 bytes on top. Unlike a frame, it carries its nonce with it.
  EXPECT_EQ(ours.size(), plain.size() + 28);
  const auto empty = seal_share_signal(c, offer, {});
  ASSERT_EQ(empty.size(), 28u);
  // Python takes its nonce from the request, so the bytes it seals are the same for the same key
  // and mailbox.
  const Bytes nonce = from_hex("0102030405060708090a0b0c");

  auto req = [&](nlohmann::json extra) {
    auto r = request_for(c);
    r.update(extra);
    return r;
  };
  // The mailbox name is the associated data. The first two requests open the same bytes and differ
  // in that name alone, so the second must fail on the tag.
  const auto replies = ask_python({
      req({{"open_signal", to_hex(ours)}, {"ad", offer}}),
      req({{"open_signal", to_hex(ours)}, {"ad", answer}}),
      req({{"open_signal", to_hex(empty)}, {"ad", offer}}),
      req({{"seal_signal", to_hex(plain)}, {"ad", answer}, {"nonce", to_hex(nonce)}}),
      req({{"seal_signal", ""}, {"ad", answer}, {"nonce", to_hex(nonce)}}),
  });
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_EQ(replies[0]["opened"].get<std::string>(), to_hex(plain));
  EXPECT_TRUE(replies[1]["opened"].is_null());  // another mailbox's associated data
  EXPECT_EQ(replies[2]["opened"].get<std::string>(), "");
  const auto theirs = from_hex(replies[3]["sealed"].get<std::string>());
  EXPECT_EQ(open_share_signal(c, answer, theirs), plain);
  // The same rule in our own reader: a signal sealed for the answer mailbox does not open under
  // the offer mailbox, although the key is the same.
  EXPECT_EQ(open_share_signal(c, offer, theirs), std::nullopt);
  const auto theirs_empty = from_hex(replies[4]["sealed"].get<std::string>());
  ASSERT_EQ(theirs_empty.size(), 28u);
  // An empty plaintext is a success with no bytes, which callers must keep apart from nullopt, the
  // result for a signal that does not open.
  EXPECT_EQ(open_share_signal(c, answer, theirs_empty), Bytes{});
  // One byte short of a nonce and a tag, so there can be no complete signal in it. No bytes at all
  // must end the same way.
  EXPECT_EQ(open_share_signal(c, answer, std::span(theirs_empty).first(27)), std::nullopt);
  EXPECT_EQ(open_share_signal(c, answer, {}), std::nullopt);
}

TEST(ShareCredentials, SealedFramesBothWaysWithPython) {
  const auto c = generate_share_credentials();
  const ShareFrameCipher frames(c);
  const Bytes plain = bytes_of(R"({"go":true})");
  const auto pc0 = frames.seal(SHARE_TO_BROWSER, 0, plain);
  // A frame grows by the 16-byte tag alone. Its nonce is not sent: both ends build it from the
  // direction byte, three zero bytes and the frame number as eight big-endian bytes, so a receiver
  // has to count frames exactly as the sender does.
  EXPECT_EQ(pc0.size(), plain.size() + 16);
  auto req = [&](nlohmann::json extra) {
    auto r = request_for(c);
    r.update(extra);
    return r;
  };
  // The first three requests open one frame as sent, then with the direction changed, then with
  // the number changed. Either change gives another nonce, so those two must fail. The replies
  // also tie 1 to SHARE_TO_BROWSER and 2 to SHARE_FROM_BROWSER.
  const auto replies = ask_python({
      req({{"open_frame", to_hex(pc0)}, {"dir", 1}, {"seq", 0}}),
      req({{"open_frame", to_hex(pc0)}, {"dir", 2}, {"seq", 0}}),
      req({{"open_frame", to_hex(pc0)}, {"dir", 1}, {"seq", 1}}),
      req({{"seal_frame", to_hex(plain)}, {"dir", 2}, {"seq", 0}}),
      req({{"seal_frame", to_hex(plain)}, {"dir", 2}, {"seq", 0x0102030405060708ULL}}),
  });
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_EQ(replies[0]["opened"].get<std::string>(), to_hex(plain));
  EXPECT_TRUE(replies[1]["opened"].is_null());
  EXPECT_TRUE(replies[2]["opened"].is_null());
  const auto browser0 = from_hex(replies[3]["sealed"].get<std::string>());
  EXPECT_EQ(frames.open(SHARE_FROM_BROWSER, 0, browser0), plain);
  EXPECT_EQ(frames.open(SHARE_TO_BROWSER, 0, browser0), std::nullopt);  // same number, other direction
  EXPECT_EQ(frames.open(SHARE_FROM_BROWSER, 1, browser0), std::nullopt);
  // Each of the eight bytes of this number is different, so a swapped byte order or a number cut
  // to 32 bits would give another nonce and fail to open.
  const auto far = from_hex(replies[4]["sealed"].get<std::string>());
  EXPECT_EQ(frames.open(SHARE_FROM_BROWSER, 0x0102030405060708ULL, far), plain);
  // 15 bytes cannot hold the 16-byte tag; like the empty frame after it, this has to come back as
  // nullopt.
  EXPECT_EQ(frames.open(SHARE_FROM_BROWSER, 0, std::span(browser0).first(15)), std::nullopt);
  EXPECT_EQ(frames.open(SHARE_FROM_BROWSER, 0, {}), std::nullopt);
}

TEST(ShareCredentials, SignalMsgReader) {
  const auto written = encode_signal_msg("v=0\r\n");
  // Compared as exact text: one member, no spaces, and the line break escaped as JSON requires.
  EXPECT_EQ(std::string(written.begin(), written.end()), R"({"sdp":"v=0\r\n"})");
  // The reader takes two shapes: an object with exactly one string member "sdp", or an array
  // holding exactly one string. White space around the value is allowed, but a second value or
  // other text after it is not, and a repeated "sdp" is refused instead of one of the two winning.
  const struct {
    std::string text;
    std::optional<std::string> sdp;
  } cases[] = {
      {R"({"sdp":"v=0"})", "v=0"},
      {R"(  {"type":"offer","sdp":"v=0","x":[1,{}]}  )", "v=0"},  // other members ignored
      {R"(["v=0"])", "v=0"},
      {R"({"sdp":"a","sdp":"b"})", std::nullopt},
      {R"({"type":"offer"})", std::nullopt},
      {R"({"sdp":5})", std::nullopt},
      {R"({"sdp":null})", std::nullopt},
      {R"({"sdp":"v=0"} x)", std::nullopt},
      {R"({"sdp":"v=0"}{})", std::nullopt},
      {R"(["v=0","more"])", std::nullopt},
      {R"([])", std::nullopt},
      {R"("v=0")", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& k : cases) EXPECT_EQ(read_signal_msg(bytes_of(k.text)), k.sdp) << k.text;
}

TEST(ShareDownloadRules, RepliesChunkCountsAndFrames) {
  // The two flags are read independently, so one reply can say both. Only the JSON value true
  // counts: 1, "true" and an object wrapped in an array all read as no.
  const struct {
    std::optional<std::string> text;
    bool go;
    bool ok;
  } replies[] = {
      {R"({"go":true})", true, false},    {R"({"ok":true,"go":true})", true, true},
      {R"( {"ok":true} )", false, true},  {R"({"go":1})", false, false},
      {R"({"go":"true"})", false, false}, {R"({"go":false})", false, false},
      {R"([{"go":true}])", false, false}, {R"(true)", false, false},
      {R"({"go":true)", false, false},    {"", false, false},
      {std::nullopt, false, false},
  };
  for (const auto& r : replies) {
    // Left empty for the case with no text, which stands for a reply that never came or did not
    // open; both readers must answer no to it.
    std::optional<Bytes> plain;
    if (r.text) plain = bytes_of(*r.text);
    EXPECT_EQ(reply_says_go(plain), r.go) << r.text.value_or("(none)");
    EXPECT_EQ(reply_says_ok(plain), r.ok) << r.text.value_or("(none)");
  }
  // The count is the size divided by 64,000 and rounded up: an empty file has no chunks, 64,000
  // bytes fill one, and one byte more starts a second.
  EXPECT_EQ(share_chunk_count(0), 0u);
  EXPECT_EQ(share_chunk_count(1), 1u);
  EXPECT_EQ(share_chunk_count(64'000), 1u);
  EXPECT_EQ(share_chunk_count(64'001), 2u);
  // The name keeps its capitals while the type is looked up without regard to case. The path given
  // first does not appear in the header.
  EXPECT_EQ(share_header_json({"/x/a.PDF", 64'001, "a.PDF"}),
            R"({"v":1,"name":"a.PDF","size":64001,"chunks":2,"mime":"application/pdf"})");
  // With no known type the "mime" member is still present, as null, so the page finds the same
  // five members for any file.
  EXPECT_EQ(share_header_json({"/x/notes", 0, "notes"}), R"({"v":1,"name":"notes","size":0,"chunks":0,"mime":null})");
  EXPECT_EQ(share_done_json(std::string(64, 'a')), R"({"done":true,"sha256":")" + std::string(64, 'a') + R"("})");
}

TEST(ContentTypeFor, ByExtension) {
  const std::vector<std::pair<std::string_view, std::optional<std::string_view>>> cases = {
      {"REPORT.PDF", "application/pdf"}, {"photo.Jpeg", "image/jpeg"},
      {"a.jpg", "image/jpeg"},           {"p.png", "image/png"},
      {"clip.mp4", "video/mp4"},         {"clip.MOV", "video/quicktime"},
      {"x.zip", "application/zip"},      {".txt", "text/plain"},
      {"archive.tar.gz", std::nullopt},  {"README", std::nullopt},
      {"ends.", std::nullopt},           {"", std::nullopt},
  };
  // What follows the last dot decides, in any case: ".txt" counts as an extension even with
  // nothing before it, "archive.tar.gz" is looked up as gz, and "ends." has an empty extension.
  for (const auto& [name, type] : cases) EXPECT_EQ(content_type_for(name), type) << name;
}

// The page's own test (under Node) derives the same values as this file,
// which the page keeps; what this build derives is written beside the test.
TEST(ShareCredentials, TheFixtureOfThePage) {
  // Random credentials would give other values on each run, and the comparison with the kept file
  // could never hold.
  const auto c = fixed_credentials();
  const ShareFrameCipher frames(c);
  // With key, direction and number fixed, a frame seals to the same bytes on each run, because its
  // nonce holds nothing random. That is what lets sealed frames stand in a kept file.
  const auto pc0 = frames.seal(SHARE_TO_BROWSER, 0, bytes_of(R"({"v":1})"));
  const auto browser1 = frames.seal(SHARE_FROM_BROWSER, 1, bytes_of(R"({"ok":true})"));
  const nlohmann::json fixture = {
      {"link", share_link_url(c, "https://share.example/")},
      {"offer_token", share_offer_read_token(c)},
      {"answer_token", share_answer_read_token(c)},
      {"offer_mailbox", share_offer_mailbox(c)},
      {"answer_mailbox", share_answer_mailbox(c)},
      {"to_browser", {{"seq", 0}, {"plain", R"({"v":1})"}, {"sealed", to_hex(pc0)}}},
      {"from_browser", {{"seq", 1}, {"plain", R"({"ok":true})"}, {"sealed", to_hex(browser1)}}},
  };
  // The temporary stream closes at the end of this statement, so the file is complete on disk even
  // when the comparison below fails.
  std::ofstream(testing::test_binary_dir() / "share_fixture.json") << fixture.dump(2) << "\n";
  std::ifstream kept(testing::source_file("site/share/tests/fixture.json"));
  ASSERT_TRUE(kept);
  // Parsed values are compared, so spacing and the order of members in the kept file do not
  // matter.
  EXPECT_EQ(nlohmann::json::parse(kept), fixture);
}

}  // namespace
}  // namespace vhb::share_link
